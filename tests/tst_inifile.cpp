// The INI reader of the font file, the language files and the page switches.
#include "vkErrors.h"
#include "vkIniFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

namespace {
// Builds the path at compile time by joining the TEST_DATA_DIR string literal with the ini
// subdirectory, then appends the file name at run time.
QString fixture(const char *name)
{
    return QStringLiteral(TEST_DATA_DIR "/ini/") + QLatin1String(name);
}
} // namespace

// Each private slot is one test. A slot ending in _data fills the rows that QFETCH reads in the
// slot of the same name without that suffix.
class TestIniFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every row reads rules.ini with the given case mode. "<default>" is the fallback passed to
    // ReadString, so a row expecting it shows the entry was not found, which is distinct from an
    // empty value.
    void readString_data()
    {
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("ident");
        QTest::addColumn<QString>("expected");
        const QString dflt = QStringLiteral("<default>");
        auto row = [&](const char *tag, bool cs, const char *sec, const char *id, const QString &exp) {
            QTest::newRow(tag) << cs << QString::fromUtf8(sec) << QString::fromUtf8(id) << exp;
        };
        row("trimmed name and value", true, "General", "Name", QStringLiteral("First Value"));
        row("tabs trimmed", true, "General", "Tabbed", QStringLiteral("tab value"));
        // A name with nothing after its equals sign yields an empty string rather than the
        // fallback.
        row("empty value is not the default", true, "General", "Empty", QString(""));
        row("value keeps later equals signs", true, "General", "Eq", QStringLiteral("a=b=c"));
        // A key that appears only in a later section of the same name is not found, so only the
        // first such section is searched.
        row("second section of a name unread", true, "General", "Other", dflt);
        row("comment line is no entry", true, "General", "Hidden", dflt);
        row("comment marker kept in name", true, "General", ";Hidden", dflt);
        row("line without = is no entry", true, "General", "a line without an equals sign", dflt);
        row("lines before first section", true, "General", "orphan", dflt);
        row("section name trimmed", true, "Spaced Section", "Key", QStringLiteral("spaced"));
        // With exact case, "general" is a different section from "General" and has its own value.
        row("exact case: other-case section", true, "general", "Name", QStringLiteral("lower-case twin"));
        row("exact case: key case differs", true, "General", "name", dflt);
        // Without case, "GENERAL" and "NAME" match the first section that fits in any case, so the
        // result is "First Value" and not the lower-case twin's value.
        row("any case: first section wins", false, "GENERAL", "NAME", QStringLiteral("First Value"));
        row("any case: key", false, "general", "eq", QStringLiteral("a=b=c"));
        row("missing section", false, "Nowhere", "Name", dflt);
        row("empty section", false, "Empty Section", "Name", dflt);
    }
    // A fresh reader is built for each row, so the case mode is fixed at construction.
    void readString()
    {
        QFETCH(bool, caseSensitive);
        QFETCH(QString, section);
        QFETCH(QString, ident);
        QFETCH(QString, expected);
        const TIniFile ini(fixture("rules.ini"),
                           caseSensitive ? TIniFile::CaseSensitive : TIniFile::CaseInsensitive);
        const QString got = ini.ReadString(section, ident, QStringLiteral("<default>"));
        QCOMPARE(got, expected);
        // An empty value must come back as an empty but non-null QString, never as a null one.
        QCOMPARE(got.isNull(), false);
    }

    void lineEndsAndLegacyEncoding()
    {
        QTemporaryDir dir;
        // The QFile closes when the lambda returns, so the bytes are on disk before a TIniFile
        // opens the returned name. The open result is not checked.
        auto write = [&](const char *name, const QByteArray &bytes) {
            QFile f(dir.filePath(QLatin1String(name)));
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            return f.fileName();
        };
        // Old editors end lines with CR alone.
        const TIniFile cr(write("cr.ini", "[General]\rLAN=EN\rFontSize=12\r"), TIniFile::CaseSensitive);
        QCOMPARE(cr.ReadString(QStringLiteral("General"), QStringLiteral("LAN"), {}), QStringLiteral("EN"));
        QCOMPARE(cr.ReadInteger(QStringLiteral("General"), QStringLiteral("FontSize"), 9), 12);

        // A file in the locale's legacy encoding ("配置" in GB2312).
        const QByteArray gb = "[GB]\nfmMain=\xC5\xE4\xD6\xC3\n";
        const QString locales = dir.filePath(QStringLiteral("locales"));
        QDir().mkpath(locales);
        // Builds a GB2312 locale into the temporary directory. A failure skips the test instead of
        // failing it.
        if (QProcess::execute(QStringLiteral("localedef"),
                              {QStringLiteral("-i"), QStringLiteral("zh_CN"), QStringLiteral("-f"),
                               QStringLiteral("GB2312"), locales + QStringLiteral("/zh_CN.GB2312")})
            != 0)
            QSKIP("localedef cannot build a GB2312 locale here (package locales missing)");
        // The previous LC_CTYPE and LOCPATH are saved and put back before the comparison. qgetenv
        // gives a null array when the variable is unset, which is why an unset LOCPATH is removed
        // rather than set to empty.
        const QByteArray oldLocale = setlocale(LC_CTYPE, nullptr);
        const QByteArray oldPath = qgetenv("LOCPATH");
        qputenv("LOCPATH", QFile::encodeName(locales));
        QVERIFY(setlocale(LC_CTYPE, "zh_CN.GB2312"));
        // The file is read while the GB2312 locale is in force, so decoding happens in the
        // constructor. ReadString still sees the decoded text after the locale is restored.
        const TIniFile legacy(write("gb.ini", gb), TIniFile::CaseSensitive);
        setlocale(LC_CTYPE, oldLocale.constData());
        if (oldPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", oldPath);
        QCOMPARE(legacy.ReadString(QStringLiteral("GB"), QStringLiteral("fmMain"), {}),
                 QString::fromUtf8("配置"));
    }

    // SectionExists follows the reader's case mode. SectionExistsAnyCase ignores case even for a
    // CaseSensitive reader but still needs the whole name, so "Spaced" does not match "Spaced
    // Section".
    void sectionExistence()
    {
        const TIniFile exact(fixture("rules.ini"), TIniFile::CaseSensitive);
        QVERIFY(exact.SectionExists(QStringLiteral("General")));
        QVERIFY(exact.SectionExists(QStringLiteral("Empty Section")));
        QVERIFY(!exact.SectionExists(QStringLiteral("GENERAL")));
        QVERIFY(exact.SectionExistsAnyCase(QStringLiteral("GENERAL")));
        QVERIFY(!exact.SectionExistsAnyCase(QStringLiteral("Spaced")));
        const TIniFile anyCase(fixture("rules.ini"), TIniFile::CaseInsensitive);
        QVERIFY(anyCase.SectionExists(QStringLiteral("spaced section")));
    }

    // ReadBool takes a parsed nonzero integer as true and zero as false. Anything ReadInteger
    // rejects falls back to the default in both calls.
    void integersAndBooleans_data()
    {
        QTest::addColumn<QString>("ident");
        QTest::addColumn<int>("integer");
        QTest::addColumn<bool>("boolean");
        // Defaults are 77 and true, so a fallback is visible.
        QTest::newRow("hex") << "Hex" << 31 << true;
        // The prefix and the digits are accepted in either case: "0XfF" gives 255.
        QTest::newRow("hex upper prefix") << "HexUpper" << 255 << true;
        QTest::newRow("negative") << "Negative" << -42 << true;
        QTest::newRow("zero is false") << "Zero" << 0 << false;
        // "12pt" is not a whole integer, so both reads fall back.
        QTest::newRow("unit suffix") << "Unit" << 77 << true;
        // One above INT_MAX is rejected rather than wrapped.
        QTest::newRow("beyond int") << "TooBig" << 77 << true;
        QTest::newRow("word") << "Word" << 77 << true;
        QTest::newRow("empty") << "Empty" << 77 << true;
        QTest::newRow("missing") << "Nothing" << 77 << true;
    }
    void integersAndBooleans()
    {
        QFETCH(QString, ident);
        QFETCH(int, integer);
        QFETCH(bool, boolean);
        const TIniFile ini(fixture("rules.ini"), TIniFile::CaseSensitive);
        QCOMPARE(ini.ReadInteger(QStringLiteral("General"), ident, 77), integer);
        QCOMPARE(ini.ReadBool(QStringLiteral("General"), ident, true), boolean);
    }

    // IniStrToInt reports success as its result. got starts at 0 and is expected to be 0 after
    // every failure.
    void integerRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("int max") << "2147483647" << true << 2147483647;
        QTest::newRow("above int max") << "2147483648" << false << 0;
        // A hex text is taken as 32 bits, so all bits set give -1, while a decimal text above
        // INT_MAX fails.
        QTest::newRow("hex all bits") << "0xFFFFFFFF" << true << -1;
        QTest::newRow("hex beyond 32 bits") << "0x100000000" << false << 0;
        // The sign applies to hex as well: "-0x10" gives -16.
        QTest::newRow("negative hex") << "-0x10" << true << -16;
        QTest::newRow("prefix only") << "0x" << false << 0;
        // The "$" hex prefix is not accepted.
        QTest::newRow("dollar hex") << "$10" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
    }
    void integerRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        int got = 0;
        QCOMPARE(IniStrToInt(text, got), ok);
        QCOMPARE(got, value);
    }

    // ReadSectionValues returns the first section's entries in file order as trimmed "name=value"
    // texts, duplicates kept. Comment lines, lines without "=" and entries of later sections of
    // the same name are left out.
    void sectionValuesAreNormalisedEntries()
    {
        const TIniFile ini(fixture("rules.ini"), TIniFile::CaseSensitive);
        const QStringList expected = {
            QStringLiteral("Name=First Value"), QStringLiteral("Name=second entry of the same name"),
            QStringLiteral("Empty="), QStringLiteral("Eq=a=b=c"), QStringLiteral("Hex=0x1F"),
            QStringLiteral("HexUpper=0XfF"), QStringLiteral("Negative=-42"), QStringLiteral("Unit=12pt"),
            QStringLiteral("TooBig=2147483648"), QStringLiteral("Zero=0"), QStringLiteral("Word=yes"),
            QStringLiteral("Tabbed=tab value")};
        QCOMPARE(ini.ReadSectionValues(QStringLiteral("General")), expected);
        QVERIFY(ini.ReadSectionValues(QStringLiteral("Empty Section")).isEmpty());
        QVERIFY(ini.ReadSectionValues(QStringLiteral("Nowhere")).isEmpty());
    }

    // A byte order mark before the first header must not hide that header, and the CR of each CRLF
    // must not end up in a value.
    void dosLineEndsAndByteOrderMark()
    {
        const TIniFile ini(fixture("crlf_bom.ini"), TIniFile::CaseSensitive);
        QVERIFY(ini.SectionExists(QStringLiteral("General")));
        QCOMPARE(ini.ReadString(QStringLiteral("General"), QStringLiteral("Name"), {}),
                 QStringLiteral("dos line"));
        QCOMPARE(ini.ReadString(QStringLiteral("Next"), QStringLiteral("Name"), {}), QStringLiteral("next"));
    }

    // A missing file reads as empty; one that cannot be read, or is past the
    // reader's bounds, is an error, never an empty file.
    void missingFileReadsEmpty()
    {
        // A missing file does not throw: every read returns its default.
        const TIniFile ini(fixture("no-such-file.ini"), TIniFile::CaseInsensitive);
        QVERIFY(!ini.SectionExistsAnyCase(QStringLiteral("General")));
        QCOMPARE(ini.ReadInteger(QStringLiteral("General"), QStringLiteral("X"), 5), 5);
        QString error;
        try {
            // Opening a directory throws EFOpenError, whose message names the path and the
            // system's error text.
            TIniFile(QStringLiteral(TEST_DATA_DIR), TIniFile::CaseInsensitive);
        } catch (const EFOpenError &e) {
            error = e.Message();
        }
        QCOMPARE(error, QStringLiteral("Cannot open file \"" TEST_DATA_DIR "\". Is a directory"));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
