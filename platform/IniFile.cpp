/*
 * Keeps an INI file in memory as a vector of sections, each with a vector of entries, and turns it
 * into text and back. The vectors hold the file order, while hashes from lower-cased names to
 * positions serve the lookups, so each change of a vector must be matched in its hash. Parse
 * builds this state, the readers and writers reach it through FindSection and Section::Find, and
 * Text writes it out again. Comments and ignored lines are not stored, so loading and saving a
 * file drops them.
 */
#include "IniFile.h"

#include "Paths.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>

#include <sys/stat.h>

namespace Platform {

namespace {

// A lone CR counts too, although Parse splits at LF only: at the end of a value it would be taken
// for part of the line end.
bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Picks the encoding from the byte order mark, with UTF-8 when there is none. The text is returned
// even when `isText` comes out false, so the caller decides what to do with it.
QString DecodeText(const QByteArray& bytes, bool& isText)
{
    QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
    qsizetype skip = 0;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        encoding = bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE;
        skip = 2;
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    }
    QStringDecoder decoder(encoding);
    const QString text = decoder.decode(QByteArrayView(bytes).sliced(skip));
    // Text holds no NUL. Bytes that are not UTF-8 are tolerated (files written in an 8-bit code
    // page by older programs), broken UTF-16 is not.
    isText = !text.contains(QChar(0)) && (encoding == QStringDecoder::Utf8 || !decoder.hasError());
    return text;
}

// The one form in which names enter both hashes. It must agree with AsciiEqualNoCase, which the
// erasing methods use to find the same names.
QString FoldKey(const QString& name)
{
    return AsciiLower(name);
}

// Strips spaces and tabs only, not other white space. Text made of blanks alone gives an empty
// string.
QString TrimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

bool IniFile::Load(const QString& path, QString* error)
{
    // Done before the file is opened, so a failed load leaves no content of an earlier one.
    Clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.size() > MaxFileSize) {
        if (error)
            *error = QStringLiteral("The file is too large to be a settings file");
        return false;
    }
    // The read is capped as well, so a file that grows after the size check cannot exceed the
    // limit.
    Parse(file.read(MaxFileSize));
    return true;
}

// The pointer leads into `entries` and is good only until an entry is added or erased.
IniFile::Entry* IniFile::Section::Find(const QString& key)
{
    const auto it = index.constFind(FoldKey(key));
    return it == index.constEnd() ? nullptr : &entries[it.value()];
}

// Does not look for an existing key; callers use Find first. The size before the append is the new
// entry's position.
void IniFile::Section::Add(const QString& key, const QString& value)
{
    index.insert(FoldKey(key), entries.size());
    entries.push_back(Entry { key, value });
}

// Needed after an erase, which moves the later entries down: without entry 1 of four, entries 2
// and 3 become 1 and 2.
void IniFile::Section::Reindex()
{
    index.clear();
    for (size_t i = 0; i < entries.size(); ++i)
        index.insert(FoldKey(entries[i].key), i);
}

void IniFile::Clear()
{
    m_sections.clear();
    m_sectionIndex.clear();
    m_isText = true;
}

void IniFile::Reindex()
{
    m_sectionIndex.clear();
    for (size_t i = 0; i < m_sections.size(); ++i)
        m_sectionIndex.insert(FoldKey(m_sections[i].name), i);
}

// The caller must have checked that the name is new. Adding another section may move the vector,
// so the reference must not be kept beyond that.
IniFile::Section& IniFile::AddSection(const QString& name)
{
    m_sectionIndex.insert(FoldKey(name), m_sections.size());
    m_sections.push_back(Section { name, {}, {} });
    return m_sections.back();
}

void IniFile::Parse(const QByteArray& bytes)
{
    Clear();
    const QString text = DecodeText(bytes, m_isText);
    Section* current = nullptr;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = TrimBlanks(line);
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))
            || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
            if (close < 0) {
                // A header without "]" ends the section before it, so the keys that follow are
                // skipped instead of landing in the wrong section.
                current = nullptr;
                continue;
            }
            // The name ends at the first "]" and keeps its blanks: "[Main] x" gives "Main", and "[
            // Main ]" gives " Main ", a different section.
            const QString name = trimmed.mid(1, close - 1);
            current = FindSection(name);
            if (!current)
                current = &AddSection(name);
            continue;
        }
        if (!current)
            continue;
        // Splits the untrimmed line so that the value keeps its blanks: "a = b=c" gives the key
        // "a" and the value " b=c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = TrimBlanks(line.left(eq));
        if (key.isEmpty())
            continue;
        const QString value = line.mid(eq + 1);
        if (Entry* entry = current->Find(key))
            entry->value = value; // a repeated key: the last one counts
        else
            current->Add(key, value);
    }
}

// Puts an empty line between sections but none before the first. A section without keys is still
// written as its header.
QByteArray IniFile::Text() const
{
    QString out;
    bool first = true;
    for (const Section& section : m_sections) {
        if (!first)
            out += QLatin1String("\r\n");
        first = false;
        out += QLatin1Char('[') + section.name + QLatin1String("]\r\n");
        for (const Entry& entry : section.entries)
            out += entry.key + QLatin1Char('=') + entry.value + QLatin1String("\r\n");
    }
    return out.toUtf8();
}

ShellResult IniFile::Save(const QString& path) const
{
    return SaveFile(path, Text());
}

QStringList IniFile::Sections() const
{
    QStringList names;
    for (const Section& section : m_sections)
        names << section.name;
    return names;
}

bool IniFile::SectionExists(const QString& section) const
{
    return FindSection(section) != nullptr;
}

QStringList IniFile::Keys(const QString& section) const
{
    QStringList keys;
    if (const Section* s = FindSection(section)) {
        for (const Entry& entry : s->entries)
            keys << entry.key;
    }
    return keys;
}

// A key with an empty value exists.
bool IniFile::ValueExists(const QString& section, const QString& key) const
{
    return Value(section, key).has_value();
}

std::vector<std::pair<QString, QString>> IniFile::KeyValues(const QString& section) const
{
    std::vector<std::pair<QString, QString>> out;
    if (const Section* s = FindSection(section)) {
        out.reserve(s->entries.size());
        for (const Entry& entry : s->entries)
            out.emplace_back(entry.key, entry.value);
    }
    return out;
}

std::optional<QString> IniFile::Value(const QString& section, const QString& key) const
{
    // The cast is there because Section::Find has no const form; nothing is changed through it.
    if (Section* s = const_cast<IniFile*>(this)->FindSection(section)) {
        if (const Entry* entry = s->Find(key))
            return entry->value;
    }
    return std::nullopt;
}

QString IniFile::ReadString(const QString& section, const QString& key,
                            const QString& defaultValue) const
{
    return Value(section, key).value_or(defaultValue);
}

bool IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    // All three checks come before any change, so a refused write does not leave a new empty
    // section behind.
    if (!IsWritableSectionName(section) || !IsWritableKeyName(key) || !IsWritableValue(value))
        return false;
    Section* s = FindSection(section);
    if (!s)
        s = &AddSection(section);
    if (Entry* entry = s->Find(key))
        entry->value = value;
    else
        s->Add(key, value);
    return true;
}

bool IniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    return WriteString(section, key, QString::number(value));
}

// Erases the first match, which is the only one, since sections are added only after a failed
// lookup. Positions of later sections shift, hence the Reindex.
void IniFile::EraseSection(const QString& section)
{
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
        if (AsciiEqualNoCase(it->name, section)) {
            m_sections.erase(it);
            Reindex();
            return;
        }
    }
}

// The section stays, even when its last key goes.
void IniFile::DeleteKey(const QString& section, const QString& key)
{
    if (Section* s = FindSection(section)) {
        for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
            if (AsciiEqualNoCase(it->key, key)) {
                s->entries.erase(it);
                s->Reindex();
                return;
            }
        }
    }
}

// An empty name passes: it is written as "[]" and read back as such.
bool IniFile::IsWritableSectionName(const QString& section)
{
    return !section.contains(QLatin1Char(']')) && !HasLineBreak(section)
        && !section.contains(QChar(0));
}

// Each test matches a step of Parse that would otherwise read the line differently: "a=b" as a key
// would come back as the key "a", and ";a" as a comment.
bool IniFile::IsWritableKeyName(const QString& key)
{
    return !key.isEmpty() && TrimBlanks(key) == key && !key.contains(QLatin1Char('='))
        && !HasLineBreak(key) && !key.contains(QChar(0)) && !key.startsWith(QLatin1Char('['))
        && !key.startsWith(QLatin1Char(';')) && !key.startsWith(QLatin1Char('#'));
}

// "=" and outer blanks are allowed, because Parse splits at the first "=" and leaves the rest
// untouched.
bool IniFile::IsWritableValue(const QString& value)
{
    return !HasLineBreak(value) && !value.contains(QChar(0));
}

// Returns null for an unknown name. The pointer is good only until a section is added or erased.
IniFile::Section* IniFile::FindSection(const QString& name)
{
    const auto it = m_sectionIndex.constFind(FoldKey(name));
    return it == m_sectionIndex.constEnd() ? nullptr : &m_sections[it.value()];
}

const IniFile::Section* IniFile::FindSection(const QString& name) const
{
    return const_cast<IniFile*>(this)->FindSection(name);
}

} // namespace Platform
