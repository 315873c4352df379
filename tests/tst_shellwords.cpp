// The shell-word splitter and quoting behind the driver lines handed to
// modprobe, checked against the real /bin/sh, and the output cutter of the
// command window against fgets(3).
#include "vkCmdUtils.h"

#include <QTest>

#include <cctype>
#include <cstdio>

namespace {
// The words as "[w1][w2]...".
QByteArray bracketed(const QList<QByteArray> &words)
{
    QByteArray out;
    for (const QByteArray &w : words)
        out += '[' + w + ']';
    return out;
}

// What /bin/sh makes of the words of a line: printf shows each argument.
QByteArray shellWords(const QByteArray &line)
{
    FILE *p = ::popen(("printf '[%s]' " + line).constData(), "r");
    if (!p)
        return "(no shell)";
    QByteArray out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, qsizetype(n));
    ::pclose(p);
    return out;
}
} // namespace

class TestShellWords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The splitter's words are the shell's, for every row the shell can run
    // as one command.
    void split_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("words");
        QTest::addColumn<bool>("oneCommand");   // the shell may check the row
        auto row = [](const char *name, const QByteArray &line, const QByteArray &words, bool one = true) {
            QTest::newRow(name) << line << words << one;
        };
        row("blanks and tabs separate", "  a \t b\t", "[a][b]");
        row("line feed separates", "a\nb", "[a][b]", false);
        row("carriage return is text", "a\rb", "[a\rb]");
        row("escaped blank joins", "a\\ b\\\tc", "[a b\tc]");
        row("backslash outside quotes", "\\a\\\\\\'", "[a\\']");
        row("trailing backslash stays", "a\\", "[a\\]");
        row("backslash in double quotes before text stays", "\"a\\b\\ c\\'\"", "[a\\b\\ c\\']");
        row("backslash in double quotes escapes four", "\"\\\\\\\"\\$\\`\"", "[\\\"$`]");
        row("backslash and line feed join", "a\\\nb \"c\\\nd\" \\\n e", "[ab][cd][e]");
        row("single quotes keep everything", "'a\"b\\c $x \\\n'", "[a\"b\\c $x \\\n]");
        row("empty quotes are words", "'' \"\"x", "[][x]");
        row("comment at a word's start", "e1000 # note 'x", "[e1000]");
        row("hash inside or after quotes is text", "a#b c# ''#d \\#e", "[a#b][c#][#d][#e]");
        row("joined line before a hash", "a \\\n#b", "[a]");
        row("comment ends at a line feed", "a #b\nc", "[a][c]", false);
        row("unterminated quote runs to the end", "a'b c", "[ab c]", false);
        row("bytes that are not UTF-8", "caf\xe9 \xff'\xfe'", "[caf\xe9][\xff\xfe]");
        row("unterminated double quote runs to the end", "a\"b c", "[ab c]", false);
        row("backslash before a NUL in double quotes stays", QByteArray("\"a\\\0b\"", 6), QByteArray("[a\\\0b]", 6),
            false);
    }
    void split()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, words);
        QFETCH(bool, oneCommand);
        QCOMPARE(bracketed(SplitShellWords(line)), words);
        if (oneCommand)
            QCOMPARE(shellWords(line), words);
    }

    // Quoted words reach a command exactly, whatever bytes they hold, and
    // the splitter reads them back as the same words.
    void quotedWordsComeBack_data()
    {
        QTest::addColumn<QList<QByteArray>>("words");
        QTest::newRow("quotes") << QList<QByteArray>{"it's", "'", "\"", "''"};
        QTest::newRow("blanks and empty") << QList<QByteArray>{"a b", "", "\t", "x\ny"};
        QTest::newRow("shell code") << QList<QByteArray>{"$(touch x)", "`y`", "; z", "#c", "\\", "*"};
        QTest::newRow("not UTF-8") << QList<QByteArray>{"caf\xe9", "\xc3\xa9'\xff", "\xe4\xb8", "a\x80'b"};
        QTest::newRow("UTF-8") << QList<QByteArray>{"caf\xc3\xa9", "\xe4\xb8\xad", "\xef\xbb\xbf" "bom"};
    }
    void quotedWordsComeBack()
    {
        QFETCH(QList<QByteArray>, words);
        QByteArray line, plain;
        for (const QByteArray &w : words) {
            line += ' ' + ShellQuoteBytes(w).toUtf8();
            plain += ' ' + ShellQuote(w);
        }
        QVERIFY(QString::fromUtf8(line).toUtf8() == line);   // survives the way to the shell
        QCOMPARE(shellWords(line), bracketed(words));
        QCOMPARE(shellWords(plain), bracketed(words));
        QCOMPARE(SplitShellWords(plain), words);
    }

    // Every byte on its own, in a device-like and a path-like word: a
    // letter, a digit or one of "/._+:-" (and, after the program's name, "="
    // and ",") leaves the word as typed; any other byte makes it quoted.
    // Either way the real shell gives back each word exactly.
    void commandLineQuotesAllButPlain_data()
    {
        QTest::addColumn<int>("place");
        QTest::newRow("program name") << 0;
        QTest::newRow("argument as text") << 1;
        QTest::newRow("argument as bytes") << 2;
        QTest::newRow("value of an assignment") << 3;
    }
    void commandLineQuotesAllButPlain()
    {
        QFETCH(int, place);
        const QByteArray plainSet = place == 0 ? "/._+:-" : "/._+:-=,";
        // The word as the line shows it.
        auto shown = [place](const QByteArray &word) {
            const QString text = QString::fromLatin1(word);
            switch (place) {
            case 0: return TCommandLine(text).Text();
            case 1: return TCommandLine().Arg(text).Text();
            case 2: return TCommandLine().Arg(word).Text();
            default: return TCommandLine().Env("V", text).Text().mid(2);
            }
        };
        QByteArray line;
        QList<QByteArray> words;
        for (int b = 1; b < 0x100; ++b) {
            const char c = char(b);
            const bool plain = (b < 0x80 && std::isalnum(b)) || plainSet.contains(c);
            // A byte above 0x7f stands alone only in a word of bytes; as text
            // it is the letter of that number.
            for (const QByteArray &word : {"/dev/sd" + QByteArray(1, c) + '1', "/mnt/a" + QByteArray(1, c) + 'b'}) {
                const QString arg = shown(word);
                QVERIFY2((arg == QString::fromLatin1(word)) == plain,
                         qPrintable(QStringLiteral("byte 0x%1: %2").arg(b, 2, 16).arg(arg)));
                line += ' ' + arg.toUtf8();
                words << (place == 2 ? word : QString::fromLatin1(word).toUtf8());
            }
        }
        // An empty word goes as '', and a character beyond Latin-1 is never
        // plain, whatever its low byte ("中" is U+4E2D, "-" is 0x2D).
        for (const QByteArray &word : {QByteArray(), QByteArray("/mnt/\xe4\xb8\xad")}) {
            const QString text = QString::fromUtf8(word);
            QString arg;
            switch (place) {
            case 0: arg = TCommandLine(text).Text(); break;
            case 1: arg = TCommandLine().Arg(text).Text(); break;
            case 2: arg = TCommandLine().Arg(word).Text(); break;
            default: arg = TCommandLine().Env("V", text).Text().mid(2);
            }
            QVERIFY2(arg != text, qPrintable(arg));
            line += ' ' + arg.toUtf8();
            words << word;
        }
        QCOMPARE(shellWords(line), bracketed(words));
    }

    // The lines the programs show and log, exactly as they are written: bare
    // words and the syntax pieces of the code, one blank between them.
    void commandLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, const TCommandLine &c, const char *expected) {
            QTest::newRow(name) << c.Text() << QString::fromUtf8(expected);
        };
        row("partitioning", TCommandLine("sfdisk", {"-q", "/dev/sdb"}).Syntax("<").Arg(QStringLiteral("/tmp/parttable")),
            "sfdisk -q /dev/sdb < /tmp/parttable");
        row("array from yes", TCommandLine("yes").Syntax("|").Program("mdadm").Arg(QStringLiteral("-C")).Arg(qint64(1)),
            "yes | mdadm -C 1");
        row("mount options", TCommandLine("mount", {"-o", "noatime,nobarrier,logbufs=8,logbsize=256k", "/dev/sdb1", "/mnt/a b"}),
            "mount -o noatime,nobarrier,logbufs=8,logbsize=256k /dev/sdb1 \"/mnt/a b\"");
        row("terminal title", TCommandLine().Env("DISPLAY", "h:0").Program("xterm").Arg(QStringLiteral("-title")).Arg(QStringLiteral("Remote Debug --- 10.0.0.5/10.0.0.6")).Arg(QStringLiteral("a b$c")).Syntax("&"),
            "DISPLAY=h:0 xterm -title \"Remote Debug --- 10.0.0.5/10.0.0.6\" 'a b$c' &");
        row("module parameters", TCommandLine("modprobe").Arg(QByteArray("e1000")).Arg(QByteArray("debug=1,2")),
            "modprobe e1000 debug=1,2");
        row("stderr dropped", TCommandLine("ethtool", {"eth0;x"}).Syntax("2> /dev/null"),
            "ethtool 'eth0;x' 2> /dev/null");
        row("display and background", TCommandLine().Env("DISPLAY", "h:0").Env("LC_CTYPE", "en_US").Program("a=b").Syntax("&"),
            "DISPLAY=h:0 LC_CTYPE=en_US 'a=b' &");
    }
    void commandLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(line, expected);
    }

    // The command window's pieces are fgets(3)'s with a 1025-byte buffer,
    // however the output arrives.
    void cutterAsFgets_data()
    {
        QTest::addColumn<QByteArray>("output");
        const QByteArray a(1024, 'a');
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("short lines, last unterminated") << QByteArray("ab\n\n\ncd");
        QTest::newRow("1023 and a line feed") << a.left(1023) + '\n' + "x";
        QTest::newRow("1024 and a line feed") << a + "\nx\n";
        QTest::newRow("long line") << a + a + a.left(952) + '\n';
        QTest::newRow("zero bytes") << QByteArray("a\0b\n\0\0", 6) + a;
    }
    void cutterAsFgets()
    {
        QFETCH(QByteArray, output);
        QList<QByteArray> expected;
        if (!output.isEmpty()) {
            FILE *f = ::fmemopen(output.data(), size_t(output.size()), "r");
            QVERIFY(f);
            char buf[1025];
            long at = 0;
            while (std::fgets(buf, sizeof buf, f)) {
                const long now = std::ftell(f);
                expected << output.mid(at, now - at);
                at = now;
            }
            std::fclose(f);
        }
        for (const qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(1024), qsizetype(1025), qsizetype(65536)}) {
            QList<QByteArray> pieces;
            TPieceCutter cutter([&](QByteArrayView p) { pieces << p.toByteArray(); });
            for (qsizetype i = 0; i < output.size(); i += chunk)
                cutter.feed(output.constData() + i, std::min(chunk, output.size() - i));
            cutter.finish();
            QCOMPARE(pieces, expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestShellWords)
#include "tst_shellwords.moc"
