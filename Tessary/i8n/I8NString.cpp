/*
 * Implements the buffer operations behind the UTF-16 string template. Every buffer comes from
 * calloc or realloc, goes back through free and ends in a zero unit, and its length is found by
 * scanning for that zero. Duplicate and CreateFromUtf8 build new buffers, Concatenate and
 * AppendCharacter make longer ones, and Length, GetCharacter and Compare read them, taking null as
 * the empty text. PrintTo renders a string as one quoted, escaped UTF-8 line for test output.
 */
#include "Tessary/i8n/I8NString.h"

#include "Tessary/TSException.h"
#include "Tessary/i8n/UTFConversion.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace Tessary {

namespace {

// Covers both halves of a pair, high D800–DBFF and low DC00–DFFF, so AppendCharacter rejects
// either half.
bool IsSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// A zero-filled buffer for `units` units and the terminating zero.
char16_t* AllocateUnits(std::size_t units) noexcept {
    // The bound keeps (units + 1) * sizeof(char16_t) inside size_t, so calloc never gets a byte
    // count that wraps; too large a request gives null, like a failed allocation.
    if (units >= SIZE_MAX / sizeof(char16_t) - 1) return nullptr;
    // calloc zero-fills, so the unit at index units is already the terminator and callers copy
    // only the text.
    return static_cast<char16_t*>(std::calloc(units + 1, sizeof(char16_t)));
}

}  // namespace

char16_t* Win32StringMgr::Duplicate(const char16_t* text) {
    return Duplicate(text, Length(text));
}

char16_t* Win32StringMgr::Duplicate(const char16_t* text, std::size_t units) {
    // A null text yields a one-unit buffer holding only the terminator, whatever units says, so
    // even a null-built string owns a buffer.
    if (text == nullptr) units = 0;
    char16_t* copy = AllocateUnits(units);
    if (copy == nullptr) TS_THROW(TSBadAlloc, "Couldn't allocate string buffer");
    // Exactly units units are copied, including any zero inside them; Length later stops at the
    // first zero.
    if (units > 0) std::memcpy(copy, text, units * sizeof(char16_t));
    return copy;
}

// The pointer is taken by reference and nulled, so a second Free on the same variable passes null
// to free, which does nothing.
void Win32StringMgr::Free(char16_t*& text) noexcept {
    std::free(text);
    text = nullptr;
}

void Win32StringMgr::CreateFromUtf8(char16_t*& target, const char* utf8) {
    char16_t* created = nullptr;
    // bytes counts the terminator too: "ab" gives 3, and null gives 0.
    const std::size_t bytes = utf8 != nullptr ? std::strlen(utf8) + 1 : 0;
    // Null, empty and invalid input all give the empty text: a reader never
    // has to handle a missing buffer.
    const int units = bytes > 1 && bytes <= INT_MAX ? UTF8ToUTF16(utf8, static_cast<int>(bytes), nullptr, 0) : -1;
    // units is -1 for null input, for empty input and for more than INT_MAX bytes, so those go
    // straight to the empty text; a sizing result of zero or less does the same.
    if (units > 0) {
        created = AllocateUnits(static_cast<std::size_t>(units));
        if (created == nullptr) TS_THROW(TSBadAlloc, "Couldn't allocate string buffer");
        // A second conversion that gives a different count counts as invalid input: Free releases
        // the buffer and nulls created, so the empty text replaces it below.
        if (UTF8ToUTF16(utf8, static_cast<int>(bytes), created, units) != units) Free(created);
    }
    if (created == nullptr) created = Duplicate(nullptr);
    // The old buffer goes only once the new one exists, so a TSBadAlloc thrown above leaves target
    // unchanged.
    Free(target);
    target = created;
}

char16_t* Win32StringMgr::Concatenate(const char16_t* first, const char16_t* second) noexcept {
    const std::size_t firstUnits = Length(first);
    const std::size_t secondUnits = Length(second);
    // This keeps firstUnits + secondUnits clear of overflow before AllocateUnits applies its own
    // tighter bound; either failure yields null, which operator+ turns into a copy of the first
    // text.
    if (secondUnits > SIZE_MAX / 2 - firstUnits) return nullptr;
    char16_t* joined = AllocateUnits(firstUnits + secondUnits);
    if (joined == nullptr) return nullptr;
    if (firstUnits > 0) std::memcpy(joined, first, firstUnits * sizeof(char16_t));
    if (secondUnits > 0) std::memcpy(joined + firstUnits, second, secondUnits * sizeof(char16_t));
    return joined;
}

void Win32StringMgr::AppendCharacter(char16_t*& target, char16_t character) {
    if (IsSurrogate(character)) {
        TS_THROW(TSLogicError, "Character concatenation is not supported for surrogate pairs");
    }
    // The new unit takes the terminator's place and one more unit holds the new zero: a length of
    // 3 grows to 5 units, with the character at index 3 and zero at 4.
    const std::size_t units = Length(target);
    // realloc leaves the old buffer intact when it fails.
    void* grown =
        units < SIZE_MAX / sizeof(char16_t) - 2 ? std::realloc(target, (units + 2) * sizeof(char16_t)) : nullptr;
    if (grown == nullptr) TS_THROW(TSBadAlloc, "Couldn't allocate expanded string buffer");
    // Assigned only after the throw above, so on failure target still holds the old text.
    target = static_cast<char16_t*>(grown);
    target[units] = character;
    target[units + 1] = 0;
}

char16_t Win32StringMgr::GetCharacter(const char16_t* text, std::size_t position) {
    // Length rescans the text on every call; a null text has length 0, so any position throws.
    if (position >= Length(text)) TS_THROW(TSLogicError, "Invalid character position within source string");
    return text[position];
}

std::size_t Win32StringMgr::Length(const char16_t* text) noexcept {
    if (text == nullptr) return 0;
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

int Win32StringMgr::Compare(const char16_t* first, const char16_t* second) noexcept {
    // Pointing null at this zero unit makes it compare as the empty text.
    static const char16_t kEmpty = 0;
    if (first == nullptr) first = &kEmpty;
    if (second == nullptr) second = &kEmpty;
    for (;; ++first, ++second) {
        // char16_t is unsigned, so the order is by code unit, not code point or locale: a unit
        // from E000 up sorts after a pair that starts at D800.
        if (*first != *second) return *first < *second ? -1 : 1;
        // A shared zero means both ended together; a prefix ends first, and its zero sorts below
        // any unit of the longer text.
        if (*first == 0) return 0;
    }
}

I8NString WideToI8NString(const char16_t* text) {
    return I8NString(text);
}

void PrintTo(const I8NString& text, std::ostream* out) {
    const char16_t* units = text.c_str();
    const std::size_t length = text.length();
    *out << '"';
    for (std::size_t i = 0; i < length;) {
        const char16_t unit = units[i];
        // A pair needs a high unit followed, inside the length, by a low unit; anything else
        // converts one unit at a time.
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
                          units[i + 1] <= 0xDFFF;
        const int count = pair ? 2 : 1;
        char bytes[4];
        // Four bytes hold any single code point in UTF-8.
        const int size = UTF16ToUTF8(units + i, count, bytes, sizeof bytes);
        i += static_cast<std::size_t>(count);
        // Quote, backslash and the three control characters are escaped before the converted bytes
        // are used, which keeps the output on one quoted line.
        if (unit == '"' || unit == '\\') {
            *out << '\\' << static_cast<char>(unit);
        } else if (unit == '\n' || unit == '\r' || unit == '\t') {
            *out << (unit == '\n' ? "\\n" : unit == '\r' ? "\\r" : "\\t");
        } else if (size > 0) {
            out->write(bytes, size);
        } else {
            // A unit the codec takes as no character (a lone surrogate, zero).
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            *out << escaped;
        }
    }
    *out << '"';
}

// The header declares this instantiation extern, so users link to the members compiled here.
template class I8NStringT<char16_t*, Win32StringMgr>;

}  // namespace Tessary
