/*
 * Collects configuration warnings and the (cabinet, slot) pairs marked for removal. Each warning's
 * text is formatted from the string store when it is added and then kept, and card pairs are kept
 * unique in first-seen order.
 */
#include "config/config_data_error.h"

#include "platform/string_store.h"

#include <algorithm>

void CConfigDataError::Clear() {
    m_messages.clear();
    m_cards.clear();
}

int CConfigDataError::AddMessageV(const wchar_t* key, const std::vector<CErrorArg>& args) {
    if (!key) return 0;
    // A key with no text in the store adds nothing, so a missing resource silently drops the
    // warning.
    const wchar_t* format = CStringWareHouse::Instance()->LoadStringW(key);
    if (!format) return 0;
    Message message;
    message.key = key;
    message.args = args;
    // The text is formatted once, here, so GetTexts only copies the stored strings.
    message.text = CError::Format(message.key, format, args);
    m_messages.push_back(std::move(message));
    return 1;
}

void CConfigDataError::Append(const CConfigDataError& other) {
    // Warnings are appended as they are, duplicates included. Cards go through AddCardToRemove, so
    // a pair that is already listed is skipped.
    m_messages.insert(m_messages.end(), other.m_messages.begin(), other.m_messages.end());
    for (const auto& card : other.m_cards)
        AddCardToRemove(card.first, card.second);
}

std::vector<std::wstring> CConfigDataError::GetTexts() const {
    std::vector<std::wstring> texts;
    texts.reserve(m_messages.size());
    for (const Message& message : m_messages)
        texts.push_back(message.text);
    return texts;
}

void CConfigDataError::AddCardToRemove(int cabinet, int slot) {
    const std::pair<int, int> card(cabinet, slot);
    // A linear search keeps the list free of repeats and in insertion order.
    if (std::find(m_cards.begin(), m_cards.end(), card) == m_cards.end()) m_cards.push_back(card);
}
