/*
 * Parses INI text into sections kept in file order, each with its entries in file order, and
 * answers lookups on them. Both constructors and FromBytes end in Parse, which decodes each line
 * on its own. Every lookup but SectionExistsAnyCase goes through FindSection under the case rule
 * fixed at construction, and ReadInteger and ReadBool read through ReadString and IniStrToInt.
 */
#include "vkIniFile.h"

#include "vkFileUtils.h"
#include "vkPaths.h"

#include <QList>

namespace {
// Everything up to and including the blank goes at both ends, so a CR left
// by a DOS line end or a tab is trimmed as well.
QString TrimBlanks(QStringView s)
{
    qsizetype b = 0, e = s.size();
    // Any unit up to U+0020 counts as a blank, so every C0 control goes too; wider spaces such as
    // U+00A0 stay.
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b).toString();
}
} // namespace

bool IniStrToInt(const QString &S, int &Value)
{
    QStringView s(S);
    bool negative = false;
    if (!s.isEmpty() && (s[0] == QLatin1Char('+') || s[0] == QLatin1Char('-'))) {
        negative = s[0] == QLatin1Char('-');
        s = s.mid(1);
    }
    int base = 10;
    // At least one character must follow "0x"; a bare "0x" stays decimal and fails on the "x".
    if (s.size() > 2 && s[0] == QLatin1Char('0') && (s[1] == QLatin1Char('x') || s[1] == QLatin1Char('X'))) {
        base = 16;
        s = s.mid(2);
    }
    if (s.isEmpty())
        return false;
    quint64 v = 0;
    for (QChar c : s) {
        const ushort u = c.unicode();
        int d;
        if (u >= '0' && u <= '9')
            d = u - '0';
        else if (base == 16 && u >= 'a' && u <= 'f')
            d = u - 'a' + 10;
        else if (base == 16 && u >= 'A' && u <= 'F')
            d = u - 'A' + 10;
        else
            return false;
        // v is 64-bit and checked after every digit, so it cannot overflow: the first digit past
        // the bound fails at once.
        v = v * base + d;
        // Decimal must fit an int; hexadecimal may use all 32 bits.
        if (v > (base == 16 ? 0xFFFFFFFFull : 0x80000000ull))
            return false;
    }
    // The decimal loop lets 0x80000000 through for "-2147483648" alone, which becomes INT_MIN
    // through the negation below.
    if (base == 10 && !negative && v > 0x7FFFFFFFull)
        return false;
    const quint32 bits = quint32(v);
    // Negation in unsigned arithmetic keeps the bit pattern the int takes: "-5" gives bits
    // 0xFFFFFFFB, which is -5.
    Value = negative ? int(0u - bits) : int(bits);
    return true;
}

TIniFile::TIniFile(TCase NameCase)
    : FCase(NameCase == CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive)
{
}

TIniFile::TIniFile(const QString &FileName, TCase NameCase) : TIniFile(NameCase)
{
    if (!FileName.isEmpty() && FileExists(FileName))
        Parse(LoadFileBytes(FileName));
}

TIniFile TIniFile::FromBytes(const QByteArray &Bytes, TCase NameCase)
{
    TIniFile ini(NameCase);
    ini.Parse(Bytes);
    return ini;
}

// Bytes is taken by value, so stripping the mark below leaves the caller's array alone.
void TIniFile::Parse(QByteArray Bytes)
{
    // An editor's byte-order mark would otherwise become part of the first
    // section's name.
    if (Bytes.startsWith("\xEF\xBB\xBF"))
        Bytes.remove(0, 3);
    Section *current = nullptr;
    ForEachLine(Bytes, [&](qsizetype Start, qsizetype Length) {
        // Files written on a machine with a legacy locale (GB2312, Big5, ...)
        // are in that locale's encoding.
        const QString line = TrimBlanks(DecodeLocalText(QByteArrayView(Bytes).sliced(Start, Length).toByteArray()));
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            return true;
        if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // A repeated header starts a second section of the same name rather than extending the
            // first; lookups see only the first.
            FSections.push_back({TrimBlanks(QStringView(line).mid(1, line.size() - 2)), {}});
            current = &FSections.back();
            return true;
        }
        // Only the first "=" splits: "a=b=c" gives name "a" and value "b=c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines before the first section, and lines without "=", are no entries.
        if (current && eq >= 0)
            current->Entries.push_back({TrimBlanks(QStringView(line).left(eq)),
                                        TrimBlanks(QStringView(line).mid(eq + 1))});
        return true;
    });
}

const TIniFile::Section *TIniFile::FindSection(const QString &Name) const
{
    for (const Section &s : FSections)
        if (s.Name.compare(Name, FCase) == 0)
            return &s;
    return nullptr;
}

bool TIniFile::SectionExists(const QString &Section) const
{
    return FindSection(Section) != nullptr;
}

bool TIniFile::SectionExistsAnyCase(const QString &Section) const
{
    for (const auto &s : FSections)
        if (s.Name.compare(Section, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString TIniFile::ReadString(const QString &Section, const QString &Ident, const QString &Default) const
{
    if (const auto *s = FindSection(Section))
        for (const Entry &e : s->Entries)
            if (e.Name.compare(Ident, FCase) == 0)
                return e.Value;
    return Default;
}

int TIniFile::ReadInteger(const QString &Section, const QString &Ident, int Default) const
{
    int v = Default;
    // A missing entry reads as an empty string, which IniStrToInt refuses, so Default is returned;
    // on success v holds the parsed value.
    if (!IniStrToInt(ReadString(Section, Ident, QString()), v))
        return Default;
    return v;
}

bool TIniFile::ReadBool(const QString &Section, const QString &Ident, bool Default) const
{
    int v = 0;
    // So "0x0" and "-0" read as false, "2" as true, and "yes" or "true" as Default.
    if (!IniStrToInt(ReadString(Section, Ident, QString()), v))
        return Default;
    return v != 0;
}

QStringList TIniFile::ReadSectionValues(const QString &Section) const
{
    QStringList lines;
    if (const auto *s = FindSection(Section))
        for (const Entry &e : s->Entries)
            lines << e.Name + QLatin1Char('=') + e.Value;
    return lines;
}
