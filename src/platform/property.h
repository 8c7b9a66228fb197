#pragma once

#include <vector>

// A fixed-size table of integers addressed by index. Schema attributes map to
// property numbers. A property that was never set reads -1; an index outside
// the table reads -1 and is ignored on write.
class CProperty {
  public:
    explicit CProperty(int count) : m_values(count > 0 ? count : 0, -1) {}
    virtual ~CProperty() = default;

    int GetProperty(int index) const {
        return index >= 0 && index < static_cast<int>(m_values.size()) ? m_values[index] : -1;
    }
    void SetProperty(int index, int value) {
        if (index >= 0 && index < static_cast<int>(m_values.size())) m_values[index] = value;
    }
    void ResetProperty() { m_values.assign(m_values.size(), -1); }
    int GetPropertyCount() const { return static_cast<int>(m_values.size()); }

  private:
    std::vector<int> m_values;
};
