/*
 * Parses a strings table into an ordered map from key to text. read loads the file's bytes and
 * tries them as a property list first, taking a dictionary whose values are all strings. Anything
 * else falls back to parseText, which walks the classic text form with the anonymous Reader.
 * Reader keeps one forward-only cursor over a string_view it does not own, so the text must
 * outlive it. Its calls advance that cursor in a fixed order for each entry: key, '=', value, ';'.
 */
#include "ServerApi/StringsFile.h"

#include "Platform/Bundle/PropertyList.h"
#include "Platform/Files/AtomicFile.h"

namespace halvora {
namespace {

// Scanner over borrowed text; m_at only moves forward, and a failed call leaves it where the
// failure was found.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // Skips blanks and comments; false on an unterminated comment.
    bool skip()
    {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++m_at;
            } else if (m_text.substr(m_at, 2) == "//") {
                const auto end = m_text.find('\n', m_at);
                // A line comment that runs to the end of the text moves the cursor to size()
                // rather than to npos + 1.
                m_at = end == std::string_view::npos ? m_text.size() : end + 1;
            } else if (m_text.substr(m_at, 2) == "/*") {
                const auto end = m_text.find("*/", m_at + 2);
                if (end == std::string_view::npos) {
                    return false;
                }
                m_at = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool atEnd() const { return m_at >= m_text.size(); }

    bool consume(char expected)
    {
        if (!skip() || atEnd() || m_text[m_at] != expected) {
            return false;
        }
        ++m_at;
        return true;
    }

    std::optional<std::string> quoted()
    {
        if (!consume('"')) {
            return std::nullopt;
        }
        std::string value;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') {
                return value;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            if (m_at >= m_text.size()) {
                return std::nullopt;
            }
            const char escaped = m_text[m_at++];
            switch (escaped) {
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case 'U':
            case 'u': {
                if (m_at + 4 > m_text.size()) {
                    return std::nullopt;
                }
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = m_text[m_at++];
                    code <<= 4;
                    if (h >= '0' && h <= '9')
                        code |= static_cast<unsigned>(h - '0');
                    else if (h >= 'a' && h <= 'f')
                        code |= static_cast<unsigned>(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F')
                        code |= static_cast<unsigned>(h - 'A' + 10);
                    else
                        return std::nullopt;
                }
                appendUtf8(value, code);
                break;
            }
            default:
                value += escaped;
                break; // \" \\ \' and the like
            }
        }
        return std::nullopt;
    }

private:
    // Encodes code as UTF-8 in one to three bytes. Four hex digits cap code at 0xFFFF, so the last
    // branch covers everything from 0x800 up.
    static void appendUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

std::optional<std::map<std::string, std::string>> StringsFile::parseText(std::string_view text)
{
    // A leading UTF-8 byte order mark is dropped so that the first key's quote is found.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    Reader reader(text);
    std::map<std::string, std::string> table;
    // Each pass reads one entry. Calling skip before atEnd lets trailing blanks or comments end
    // the text cleanly; an empty text gives an empty map.
    while (true) {
        if (!reader.skip()) {
            return std::nullopt;
        }
        if (reader.atEnd()) {
            return table;
        }
        auto key = reader.quoted();
        if (!key || !reader.consume('=')) {
            return std::nullopt;
        }
        auto value = reader.quoted();
        if (!value || !reader.consume(';')) {
            return std::nullopt;
        }
        // A repeated key keeps its last value.
        table[*key] = *value;
    }
}

std::optional<std::map<std::string, std::string>> StringsFile::read(const std::filesystem::path& file)
{
    const auto bytes = platform::AtomicFile::read(file);
    if (!bytes) {
        return std::nullopt;
    }
    // A property list that parses but is not a dictionary also falls through to the text parser.
    if (const auto plist = platform::PropertyList::parse(*bytes); plist && plist->asDictionary() != nullptr) {
        std::map<std::string, std::string> table;
        for (const auto& [key, value] : *plist->asDictionary()) {
            // A single non-string value rejects the whole table; that entry is not just skipped.
            if (value.asString() == nullptr) {
                return std::nullopt;
            }
            table[key] = *value.asString();
        }
        return table;
    }
    return parseText(*bytes);
}

} // namespace halvora
