#pragma once

#include "memory/data_id.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"

// A walk over the items of a container.
template <class Item> class Iterator {
  public:
    virtual ~Iterator() = default;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool IsDone() const = 0;
    virtual Item* CurrentItem() const = 0;
};

// Count and item access of the containers a PackageIterator walks.
inline int PackageItemCount(const CSchema& schema) {
    return schema.GetDataItemCount();
}
inline CDataID* PackageItemAt(const CSchema& schema, int index) {
    return schema.GetDataItemAt(index);
}
inline int PackageItemCount(const CDictionary& dictionary) {
    return dictionary.GetCount();
}
inline CXMLElement* PackageItemAt(const CDictionary& dictionary, int index) {
    return dictionary.GetItem(index);
}

// Iterator over a container by position: the memory-block descriptors of a
// schema in ascending block id (PackageIterator<CSchema, CDataID>) or the
// commands of a dictionary (PackageIterator<CDictionary, CXMLElement>).
template <class Container, class Item> class PackageIterator : public Iterator<Item> {
  public:
    explicit PackageIterator(const Container* container) : m_pContainer(container) {}

    void First() override { m_position = 0; }
    void Next() override { ++m_position; }
    bool IsDone() const override {
        return !m_pContainer || m_position >= PackageItemCount(*m_pContainer);
    }
    // The item at the position; null when the walk is done.
    Item* CurrentItem() const override {
        return IsDone() ? nullptr : PackageItemAt(*m_pContainer, m_position);
    }

  private:
    const Container* m_pContainer;
    int m_position = 0;
};
