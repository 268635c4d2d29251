#pragma once

// INI files in the Windows form, as other programs of the Windows world write and read them:
//
//     [Section name]
//     Key=value
//
// - Sections and keys keep the order of the file (new ones go at the end) and the case they were
//   written with; lookups ignore the case of A-Z only.
// - A value is everything after the first "=" of its line, leading and trailing blanks included
//   (a separator of one blank stays one blank). Key names lose the blanks around them.
// - Lines starting with ";" or "#" are comments; lines without "=" and lines before the first
//   section are ignored. A section that appears twice is one section (its keys joined).
// - The text read is UTF-8 (a UTF-8 byte order mark is skipped), or UTF-16 when it starts with a
//   UTF-16 byte order mark; lines end with CR LF or LF. The text written is UTF-8 with CR LF.
// - Nothing is escaped: a section name holding "]" or a line break, a key holding "=" or a line
//   break (or starting with "[", ";" or "#", or empty), and a value holding a line break cannot
//   be written, and the writers refuse them.

#include "Shell.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Platform {

class IniFile
{
public:
    IniFile() = default;

    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

    // Reads the file; false (and an empty content, with a reason in *error) when it cannot be
    // read or is larger than MaxFileSize. A file of any content can be read; what is not INI text
    // is skipped.
    bool Load(const QString& path, QString* error = nullptr);
    // Replaces the content with the text given.
    void Parse(const QByteArray& text);
    // The content as file text.
    QByteArray Text() const;
    // Writes the content to `path`: a new file is created (never replacing a name that appears
    // meanwhile), an existing regular file is rewritten safely (see RewriteFile).
    ShellResult Save(const QString& path) const;

    void Clear();

    // False when the bytes last read were not text (a NUL, or broken UTF-16): whatever sections
    // were found in them mean nothing. Bytes that are not UTF-8 still count as text.
    bool IsText() const { return m_isText; }

    QStringList Sections() const;
    bool SectionExists(const QString& section) const;
    // The keys of a section in file order (empty for a missing section).
    QStringList Keys(const QString& section) const;
    // The entries of a section in file order, each key with its value (empty for a missing
    // section): one pass, however many entries the section holds.
    std::vector<std::pair<QString, QString>> KeyValues(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    std::optional<QString> Value(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;

    // Sets the value (the key keeps its place when it exists; section and key are appended when
    // absent). False, and nothing changed, when a name or the value cannot be written.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int value);
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);

    static bool IsWritableSectionName(const QString& section);
    static bool IsWritableKeyName(const QString& key);
    static bool IsWritableValue(const QString& value);

private:
    struct Entry
    {
        QString key;
        QString value;
    };
    struct Section
    {
        QString name;
        std::vector<Entry> entries;
        QHash<QString, size_t> index; // folded key -> its entry
        Entry* Find(const QString& key);
        void Add(const QString& key, const QString& value);
        void Reindex();
    };
    Section* FindSection(const QString& name);
    const Section* FindSection(const QString& name) const;
    Section& AddSection(const QString& name);
    void Reindex();

    // Lookups are by hash, so that reading a file and every value of it stays linear in its size.
    std::vector<Section> m_sections;
    QHash<QString, size_t> m_sectionIndex; // folded name -> its section
    bool m_isText = true;
};

} // namespace Platform
