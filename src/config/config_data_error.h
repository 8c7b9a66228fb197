#pragma once

#include "platform/error.h"

#include <string>
#include <utility>
#include <vector>

// Warnings of the configuration check and the cards it marked for removal.
// A warning is kept as its string-store key, its arguments and the store's
// text formatted with them; a key the store has no text for adds nothing.
class CConfigDataError {
  public:
    struct Message {
        std::wstring key;
        std::vector<CErrorArg> args;
        std::wstring text;
    };

    // Empties both lists.
    void Clear();

    // Appends the store's text for key formatted printf-style with args.
    // Returns 1 when a warning was added, 0 when the store knows no text.
    int AddMessageV(const wchar_t* key, const std::vector<CErrorArg>& args);
    template <class... A> int AddMessage(const wchar_t* key, A&&... args) {
        return AddMessageV(key, std::vector<CErrorArg>{CErrorArg(args)...});
    }
    // Appends the warnings and the cards to remove of other.
    void Append(const CConfigDataError& other);

    const std::vector<Message>& GetMessages() const { return m_messages; }
    // The formatted texts, in order.
    std::vector<std::wstring> GetTexts() const;
    int HasMessages() const { return m_messages.empty() ? 0 : 1; }

    // Cards to remove: (cabinet index, slot index) pairs, 0-based, in order.
    // A card already listed is not listed again.
    void AddCardToRemove(int cabinet, int slot);
    const std::vector<std::pair<int, int>>& GetCardsToRemove() const { return m_cards; }
    void ClearCardsToRemove() { m_cards.clear(); }

    int IsEmpty() const { return m_messages.empty() && m_cards.empty() ? 1 : 0; }

  private:
    std::vector<Message> m_messages;
    std::vector<std::pair<int, int>> m_cards;
};
