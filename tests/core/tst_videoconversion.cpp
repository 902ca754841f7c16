/*
 * Exercises VideoConversionManager, which turns FLV preview videos in a library's Media tree into
 * MP4 files using ffmpeg, against both the real ffmpeg and shell-script stubs. The stubs log each
 * run's arguments and their own pid, then act out a chosen outcome, so tests can count runs and
 * check arguments, temporary files and timing. The tests check path mapping, output validation,
 * ffmpeg discovery and the FLV scan. They also cover single conversions, the remux-then-transcode
 * fallback, warning texts, child process setup, the time limit and stopping. Batch status texts
 * and concurrent batch and on-demand requests are checked last. Each test starts from an empty
 * library, log and pid file, reset by init().
 */
#include "LaunchTestSupport.h"
#include "TestMain.h"

#include "core/FolderListingCache.h"
#include "core/VideoConversionManager.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <sys/stat.h>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

// Fixed system paths; initTestCase skips the whole case when this ffmpeg is not executable, and
// videoCodec uses this ffprobe to inspect results.
const QString realFFmpeg = QStringLiteral("/usr/bin/ffmpeg");
const QString realFFprobe = QStringLiteral("/usr/bin/ffprobe");

// What a stub ffmpeg does with its output file (the last argument) in one of its two runs.
enum class Action
{
    // Writes a few bytes and exits 1, so both a failed status and a partial output file must be
    // handled.
    fail,
    // Exactly 1024 zero bytes with status 0, the largest size isValidOutput rejects according to
    // outputChecks.
    tiny,
    // A byte copy of the valid fixture MP4 with status 0.
    valid,
    // The first 1500 bytes of the valid MP4 with status 0, so a success status alone must not be
    // trusted.
    truncated,
    // A well-formed MP4 whose top-level "moov" box was removed, written with status 0.
    noMovie,
    // Leaves 4000 bytes of output and then keeps running long enough to be stopped or timed out.
    sleep
};

// The MP4 with one top-level box left out; the others still follow each other to the end.
QByteArray withoutBox(const QByteArray &mp4, const QByteArray &type)
{
    // Walks the top-level MP4 boxes, each starting with a 4-byte big-endian size and a 4-byte
    // type, and copies all but the named type. Example: boxes of 32, 1000 and 500 bytes with the
    // 1000-byte one named gives 532 bytes. A size under 8 or running past the end gives an empty
    // result. So does a tail too short for a box header, where `at` stops short of the end.
    QByteArray out;
    qint64 at = 0;
    while (at + 8 <= mp4.size()) {
        const qint64 size = qFromBigEndian<quint32>(mp4.constData() + at);
        if (size < 8 || at + size > mp4.size())
            return {};
        if (mp4.mid(at + 4, 4) != type)
            out += mp4.mid(at, size);
        at += size;
    }
    return at == mp4.size() ? out : QByteArray();
}

// The no-moov file sits beside the valid fixture; initTestCase writes it and the noMovie action
// and outputChecks read it.
QString noMovieMP4(const QString &validMP4)
{
    return QFileInfo(validMP4).absolutePath() + "/no-moov.mp4";
}

// Returns a shell fragment that writes to $out, which the stub sets to its last argument before
// running the fragment.
QString actionScript(Action action, const QString &validMP4)
{
    switch (action) {
    case Action::fail:
        return QStringLiteral("printf 'half' > \"$out\"; exit 1\n");
    case Action::tiny:
        return QStringLiteral("head -c 1024 /dev/zero > \"$out\"; exit 0\n");
    case Action::valid:
        return "cat " + shellQuoted(validMP4) + " > \"$out\"; exit 0\n";
    case Action::truncated:
        return "head -c 1500 " + shellQuoted(validMP4) + " > \"$out\"; exit 0\n";
    case Action::noMovie:
        return "cat " + shellQuoted(noMovieMP4(validMP4)) + " > \"$out\"; exit 0\n";
    case Action::sleep:
        // exec keeps the shell's pid, so the pid the stub already recorded belongs to the sleeping
        // process that a stop or a time limit has to end.
        return QStringLiteral("head -c 4000 /dev/zero > \"$out\"; exec sleep 600\n");
    }
    // Not reached for any listed Action; the empty fragment makes the stub's case branch do
    // nothing.
    return {};
}

} // namespace

// Tests run in one shared temporary folder: fixtures built once, then a library, stub, log and pid
// file that init() clears before each test.
class VideoConversionTest : public QObject
{
    Q_OBJECT

private:
    // Holds fixtures, the fake library, the stub ffmpeg and its log; removed when the test object
    // is destroyed.
    QTemporaryDir m_dir;
    QString m_validMP4;
    QString m_sorensonFLV;
    QString m_h264FLV;

    // The library root handed to the manager; findFLVFiles looks under its Media folder.
    QString library() const { return m_dir.path() + "/Zephyrola"; }
    QString videoFolder() const { return library() + "/Media/MAME/Video"; }
    QString stubPath() const { return m_dir.path() + "/bin/ffmpeg"; }
    // Each stub run appends its arguments here, one per line; recordedRuns reads the runs back for
    // counting and comparing.
    QString logPath() const { return m_dir.path() + "/ffmpeg.log"; }
    // Each stub run overwrites this with its pid, so after two runs it holds the second run's pid.
    QString pidPath() const { return m_dir.path() + "/ffmpeg.pid"; }

    // A stub ffmpeg that records each run and then behaves as told for a remux ("-c copy") and a
    // transcode (anything else).
    void makeStub(Action remux, Action transcode)
    {
        // "--end--" marks the end of one run's arguments in the log. "for out" with no list walks
        // "$@", leaving the last argument, the output path, in $out. The case pattern pads "$*"
        // with spaces so " -c copy " matches only as whole arguments, which picks the remux
        // branch.
        const QString body = "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " +
                             shellQuoted(logPath()) +
                             "; done\n"
                             "echo --end-- >> " +
                             shellQuoted(logPath()) +
                             "\n"
                             "echo $$ > " +
                             shellQuoted(pidPath()) +
                             "\n"
                             "for out; do :; done\n"
                             "case \" $* \" in *' -c copy '*)\n" +
                             actionScript(remux, m_validMP4) + ";;\n*)\n" +
                             actionScript(transcode, m_validMP4) + ";;\nesac\n";
        QVERIFY(writeScript(stubPath(), body));
    }

    // A wrapper that records each run and hands it to the real ffmpeg.
    void makeRecordingWrapper()
    {
        // exec hands the process over to the real ffmpeg, so its exit status and output are what
        // the manager sees.
        const QString body = "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " +
                             shellQuoted(logPath()) + "; done\necho --end-- >> " +
                             shellQuoted(logPath()) + "\nexec " + realFFmpeg + " \"$@\"\n";
        QVERIFY(writeScript(stubPath(), body));
    }

    // The stub becomes the only candidate, so findFFmpeg cannot fall back to a system ffmpeg.
    void configure(VideoConversionManager &manager)
    {
        manager.setLibraryRoot(library());
        manager.setFFmpegCandidates({stubPath()});
    }

    QString videoCodec(const QString &path)
    {
        // Prints only the codec name of the first video stream, e.g. "h264"; a run that has not
        // finished within 30 s gives an empty string, which fails the comparison.
        QProcess probe;
        probe.start(realFFprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=codec_name", "-of", "csv=p=0", path});
        if (!probe.waitForFinished(30000))
            return {};
        return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    }

    QStringList leftovers(const QString &folder)
    {
        // Hidden files are listed too, so a leftover hidden temporary output shows up in the
        // comparisons.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

private slots:
    void initTestCase()
    {
        // The fixtures below are needed by nearly every test, so they are built once here rather
        // than in init().
        QVERIFY(m_dir.isValid());
        if (!QFileInfo(realFFmpeg).isExecutable())
            QSKIP("ffmpeg is not installed: sudo apt install ffmpeg");
        m_validMP4 = m_dir.path() + "/fixtures/valid.mp4";
        m_sorensonFLV = m_dir.path() + "/fixtures/sorenson.flv";
        m_h264FLV = m_dir.path() + "/fixtures/h264.flv";
        QDir().mkpath(m_dir.path() + "/fixtures");
        // A 2-second H.264 MP4 with +faststart, which moves "moov" ahead of the media data; it is
        // the known-good output the stubs copy.
        QVERIFY(
            runTool(realFFmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=duration=2:size=96x64:rate=10", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", m_validMP4}));
        // A Sorenson (flv1) video with MP3 audio, a pairing the real ffmpeg cannot remux into MP4,
        // so the transcode path is taken.
        QVERIFY(runTool(realFFmpeg,
                        {"-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=duration=1:size=96x64:rate=10", "-f", "lavfi", "-i",
                         "sine=duration=1", "-c:v", "flv1", "-c:a", "libmp3lame", m_sorensonFLV}));
        // A finished MP4 without its movie header ("moov"): well-formed boxes, but unplayable.
        const QByteArray noMovie = withoutBox(readFile(m_validMP4), "moov");
        // More than 1024 bytes, so it passes the size check and only the completeness check can
        // reject it; being smaller than the original shows a box was removed.
        QVERIFY(noMovie.size() > 1024);
        QVERIFY(noMovie.size() < readFile(m_validMP4).size());
        QVERIFY(writeFile(noMovieMP4(m_validMP4), noMovie));
        // H.264 video with AAC audio, which a plain stream copy can put into an MP4, so one remux
        // run should be enough.
        QVERIFY(runTool(realFFmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=duration=1:size=96x64:rate=10", "-f", "lavfi", "-i",
                                     "sine=duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                     "-c:a", "aac", m_h264FLV}));
    }

    void init()
    {
        // Clears the library, log and pid file, so run counts start at zero and a stale pid file
        // cannot end stopWhileConverting's wait early.
        QDir(library()).removeRecursively();
        QFile::remove(logPath());
        QFile::remove(pidPath());
        QDir().mkpath(videoFolder());
    }

    void mp4Path_data()
    {
        QTest::addColumn<QString>("flv");
        QTest::addColumn<QString>("mp4");
        // Only the last extension of the file name is swapped, matched without regard to case;
        // dots in the folder path or earlier in the name stay.
        QTest::newRow("lower case") << "/m/Video/pacman.flv"
                                    << "/m/Video/pacman.mp4";
        QTest::newRow("capitals") << "/m/Video/Pac Man.FLV"
                                  << "/m/Video/Pac Man.mp4";
        QTest::newRow("only the last extension") << "/m/Video/a.b.Flv"
                                                 << "/m/Video/a.b.mp4";
        QTest::newRow("dots in the folder") << "/m/v.1/x.flv"
                                            << "/m/v.1/x.mp4";
    }
    void mp4Path()
    {
        QFETCH(QString, flv);
        QFETCH(QString, mp4);
        QCOMPARE(VideoConversionManager::mp4Path(flv), mp4);
    }

    // From these rows, isValidOutput is a size test (over 1024 bytes, even all zeros).
    // isCompleteMP4 also needs boxes that chain exactly to the end of the file and a movie header.
    void outputChecks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("complete");
        QTest::newRow("missing") << "missing" << false << false;
        QTest::newRow("empty") << "empty" << false << false;
        QTest::newRow("1024 bytes") << "1024" << false << false;
        QTest::newRow("1025 bytes of zeros") << "1025" << true << false;
        QTest::newRow("finished mp4") << "finished" << true << true;
        QTest::newRow("mp4 cut short") << "cut" << true << false;
        // Seven extra bytes cannot form a box header, so the box walk no longer ends exactly at
        // the file end.
        QTest::newRow("mp4 with junk after it") << "junk" << true << false;
        QTest::newRow("mp4 without its movie header") << "no moov" << true << false;
    }
    void outputChecks()
    {
        QFETCH(QString, kind);
        QFETCH(bool, valid);
        QFETCH(bool, complete);
        // For "missing" none of the branches below writes anything, so the path does not exist.
        const QString path = m_dir.path() + "/check/" + kind + ".mp4";
        QDir(m_dir.path() + "/check").removeRecursively();
        QDir().mkpath(m_dir.path() + "/check");
        const QByteArray good = readFile(m_validMP4);
        // The cut row removes 100 bytes, so the fixture must be clearly larger than that to leave
        // a non-trivial file.
        QVERIFY(good.size() > 2000);
        if (kind == u"empty")
            QVERIFY(writeFile(path, {}));
        else if (kind == u"1024")
            QVERIFY(writeFile(path, QByteArray(1024, '\0')));
        else if (kind == u"1025")
            QVERIFY(writeFile(path, QByteArray(1025, '\0')));
        else if (kind == u"finished")
            QVERIFY(writeFile(path, good));
        else if (kind == u"cut")
            QVERIFY(writeFile(path, good.left(good.size() - 100)));
        else if (kind == u"junk")
            QVERIFY(writeFile(path, good + QByteArray(7, 'x')));
        else if (kind == u"no moov")
            QVERIFY(writeFile(path, readFile(noMovieMP4(m_validMP4))));
        QCOMPARE(VideoConversionManager::isValidOutput(path), valid);
        QCOMPARE(VideoConversionManager::isCompleteMP4(path), complete);
    }

    void findFFmpeg_data()
    {
        // "-" is any other value: nothing is created, since the numbered folder was just removed.
        QTest::addColumn<QStringList>("layout"); // x = executable file, f = plain file, d = folder
        QTest::addColumn<int>("expected");       // index of the candidate found, -1 for none
        QTest::newRow("first executable wins") << QStringList{"x", "x"} << 0;
        QTest::newRow("plain file skipped") << QStringList{"f", "x"} << 1;
        QTest::newRow("folder skipped") << QStringList{"d", "x"} << 1;
        QTest::newRow("missing skipped") << QStringList{"-", "x"} << 1;
        QTest::newRow("none") << QStringList{"-", "f", "d"} << -1;
    }
    void findFFmpeg()
    {
        QFETCH(QStringList, layout);
        QFETCH(int, expected);
        const QString base = m_dir.path() + "/find";
        QDir(base).removeRecursively();
        QStringList candidates;
        for (int i = 0; i < layout.size(); ++i) {
            // Each candidate gets its own folder, so an executable, a plain file, a folder and a
            // missing entry can all be named ffmpeg.
            const QString path = base + QString::number(i) + "/ffmpeg";
            QDir(base + QString::number(i)).removeRecursively();
            if (layout[i] == u"x")
                QVERIFY(writeScript(path, "exit 0\n"));
            else if (layout[i] == u"f")
                QVERIFY(writeFile(path, "not a program"));
            else if (layout[i] == u"d")
                QVERIFY(QDir().mkpath(path));
            candidates << path;
        }
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        manager.setFFmpegCandidates(candidates);
        // The expected value is the first usable candidate in list order, or an empty string when
        // none is an executable file.
        QCOMPARE(manager.findFFmpeg(), expected < 0 ? QString() : candidates.at(expected));
    }

    void defaultCandidates()
    {
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        manager.setLibraryRoot(library());
        const QStringList candidates = manager.ffmpegCandidates();
        QVERIFY(candidates.size() >= 4);
        // Only the last four defaults and their order are fixed; the library's own Emulators copy
        // is tried before the system locations.
        QCOMPARE(candidates.mid(candidates.size() - 4),
                 (QStringList{library() + "/Emulators/ffmpeg", "/opt/homebrew/bin/ffmpeg",
                              "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"}));
    }

    void findFLVFiles()
    {
        // The scan must cover Media recursively and match the extension without regard to case.
        // Hidden files and folders count; a file named just "flv" and files outside Media do not.
        const QString media = library() + "/Media";
        QVERIFY(writeFile(media + "/MAME/Video/a.flv", "x"));
        QVERIFY(writeFile(media + "/MAME/Video/B.FLV", "x"));
        QVERIFY(writeFile(media + "/Main Menu/Video/deep/deeper/c.Flv", "x"));
        QVERIFY(writeFile(media + "/.hidden/d.flv", "x"));
        QVERIFY(writeFile(media + "/MAME/Video/.e.flv", "x"));
        QVERIFY(writeFile(media + "/MAME/Video/a.mp4", "x"));
        QVERIFY(writeFile(media + "/MAME/Video/flv", "x"));
        QVERIFY(writeFile(library() + "/Elsewhere/f.flv", "x"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        manager.setLibraryRoot(library());
        QStringList found = manager.findFLVFiles();
        // Both lists are sorted, so the scan order is not part of the check.
        found.sort();
        QStringList expected = {media + "/MAME/Video/a.flv", media + "/MAME/Video/B.FLV",
                                media + "/Main Menu/Video/deep/deeper/c.Flv",
                                media + "/.hidden/d.flv", media + "/MAME/Video/.e.flv"};
        expected.sort();
        QCOMPARE(found, expected);

        // A library root that does not exist gives an empty list rather than a failure.
        VideoConversionManager without(std::make_shared<FolderListingCache>());
        without.setLibraryRoot(m_dir.path() + "/no library here");
        QCOMPARE(without.findFLVFiles(), QStringList());
    }

    // Real ffmpeg on real files.
    void convertReal_data()
    {
        // "sorenson" and "h264" name fixtures; any other value writes a made-up FLV that both runs
        // reject.
        QTest::addColumn<QString>("source"); // fixture to copy in as the FLV
        QTest::addColumn<QString>("flvName");
        // Empty for nothing; "finished", "empty", "cut", "trailing" or "folder" otherwise;
        // "kind:name" also sets the file name used for it.
        QTest::addColumn<QString>("beside"); // what stands at the MP4 path before
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("runs"); // ffmpeg runs
        QTest::addColumn<bool>("flvKept");

        // The real ffmpeg rejects the Sorenson/MP3 stream copy into MP4, so the transcode run
        // follows and makes H.264.
        QTest::newRow("sorenson and mp3: remux fails, transcode succeeds")
            << "sorenson"
            << "Pac Man.flv"
            << "" << true << 2 << false;
        QTest::newRow("h264 and aac: remux succeeds") << "h264"
                                                      << "pacman.flv"
                                                      << "" << true << 1 << false;
        QTest::newRow("capitals in the extension") << "h264"
                                                   << "Galaga.FLV"
                                                   << "" << true << 1 << false;
        QTest::newRow("corrupt flv: nothing lost") << "corrupt"
                                                   << "broken.flv"
                                                   << "" << false << 2 << true;
        // A complete MP4 already at the target counts as success without running ffmpeg, and the
        // now redundant FLV is deleted.
        QTest::newRow("finished mp4 beside: flv removed, no run")
            << "sorenson"
            << "dkong.flv"
            << "finished" << true << 0 << false;
        // The existing MP4's name differs only in case, so the check for an existing MP4 must not
        // depend on letter case.
        QTest::newRow("finished mp4 in capitals beside: flv removed, no run")
            << "h264"
            << "Defender.flv"
            << "finished:DEFENDER.MP4" << true << 0 << false;
        // An MP4 that is already there is the user's: never overwritten, and the FLV stays too.
        QTest::newRow("empty mp4 beside: both kept") << "sorenson"
                                                     << "frogger.flv"
                                                     << "empty" << false << 0 << true;
        QTest::newRow("half-written mp4 beside: both kept") << "h264"
                                                            << "qbert.flv"
                                                            << "cut" << false << 0 << true;
        // The 8 trailing bytes form a box header whose size runs past the end of the file, so the
        // file is not complete even though its start plays.
        QTest::newRow("playable mp4 with trailing bytes beside: both kept")
            << "h264"
            << "tempest.flv"
            << "trailing" << false << 0 << true;
        QTest::newRow("cut-short mp4 in other case beside: both kept")
            << "h264"
            << "Robotron.FLV"
            << "cut:robotron.Mp4" << false << 0 << true;
        // A folder at the MP4 path is neither complete nor replaceable; the folder and its
        // contents must survive too.
        QTest::newRow("folder named like the mp4: flv kept") << "h264"
                                                             << "joust.flv"
                                                             << "folder" << false << 0 << true;
    }
    void convertReal()
    {
        QFETCH(QString, source);
        QFETCH(QString, flvName);
        QFETCH(QString, beside);
        QFETCH(bool, result);
        QFETCH(int, runs);
        QFETCH(bool, flvKept);

        // The real ffmpeg does the work, with each run logged so the run count can be checked.
        makeRecordingWrapper();
        const QString flv = videoFolder() + '/' + flvName;
        QByteArray flvBytes;
        if (source == u"sorenson")
            flvBytes = readFile(m_sorensonFLV);
        else if (source == u"h264")
            flvBytes = readFile(m_h264FLV);
        else
            flvBytes = "FLV\x01\x05\0\0\0\x09" + QByteArray(4000, '\x7f');
        QVERIFY(writeFile(flv, flvBytes));
        // "kind:name" puts the MP4 beside under a name of its own (another letter case).
        const QString mp4 = beside.contains(u':') ? videoFolder() + '/' + beside.section(u':', 1)
                                                  : VideoConversionManager::mp4Path(flv);
        // From here on `beside` holds only the kind.
        beside = beside.section(u':', 0, 0);
        const QByteArray good = readFile(m_validMP4);
        QByteArray besideBytes;
        if (beside == u"finished")
            besideBytes = good;
        else if (beside == u"cut")
            besideBytes = good.left(good.size() / 2);
        else if (beside == u"trailing")
            besideBytes = good + QByteArray("\0\0\0\x10junk", 8);
        if (beside == u"finished" || beside == u"empty" || beside == u"cut" ||
            beside == u"trailing")
            QVERIFY(writeFile(mp4, besideBytes));
        else if (beside == u"folder")
            QVERIFY(QDir().mkpath(mp4 + "/keep") && writeFile(mp4 + "/keep/note.txt", "mine"));

        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        // runs is 0 for every row with something beside, so whatever stands at the MP4 path is
        // judged before ffmpeg is looked at or run.
        QCOMPARE(manager.convert(flv), result);
        QCOMPARE(recordedRuns(logPath()).size(), runs);
        QCOMPARE(QFileInfo::exists(flv), flvKept);
        // A kept FLV must be byte-identical, so a failed run cannot have written over it.
        if (flvKept)
            QCOMPARE(readFile(flv), flvBytes);
        if (result) {
            QVERIFY(mp4.endsWith(".mp4", Qt::CaseInsensitive));
            QVERIFY(VideoConversionManager::isCompleteMP4(mp4));
            // An existing complete MP4 is kept as it was; otherwise the new file must hold H.264,
            // whichever run made it.
            if (beside == u"finished")
                QCOMPARE(readFile(mp4), good);
            else
                QCOMPARE(videoCodec(mp4), QStringLiteral("h264"));
        } else if (beside == u"folder") {
            QCOMPARE(readFile(mp4 + "/keep/note.txt"), QByteArray("mine"));
        } else if (beside.isEmpty()) {
            // After a failed conversion with nothing beside, no MP4 of any size may be left.
            QVERIFY(!QFileInfo::exists(mp4));
        } else {
            QCOMPARE(readFile(mp4), besideBytes);
        }
        // Only the FLV or the MP4 remain: no temporary output is left behind.
        QStringList expected;
        // The expected listing is built from what exists now, so it fits every row: FLV only, MP4
        // only or both.
        if (QFileInfo::exists(flv))
            expected << flvName;
        if (QFileInfo(mp4).isFile())
            expected << QFileInfo(mp4).fileName();
        expected.sort();
        QCOMPARE(leftovers(videoFolder()), expected);
    }

    void remuxArguments()
    {
        // The remux run copies the valid MP4 and the transcode run would fail, so success proves
        // one remux run was enough.
        makeStub(Action::valid, Action::fail);
        const QString flv = videoFolder() + "/Street Fighter II.flv";
        QVERIFY(writeFile(flv, "flv"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        QVERIFY(manager.convert(flv));
        const QList<QStringList> runs = recordedRuns(logPath());
        QCOMPARE(runs.size(), 1);
        const QStringList args = runs.first();
        // Eleven fixed arguments and then the output path, which the stub takes as its last
        // argument.
        QCOMPARE(args.size(), 12);
        // The input is read as FLV from a plain file only, whatever it really holds.
        QCOMPARE(args.mid(0, 11),
                 (QStringList{"-y", "-protocol_whitelist", "file", "-f", "flv", "-i", flv, "-c",
                              "copy", "-movflags", "+faststart"}));
        // ffmpeg writes beside the target under a hidden temporary name ending in .mp4.
        const QFileInfo temp(args.at(11));
        QCOMPARE(temp.absolutePath(), videoFolder());
        // The temporary name starts with a dot and the final name, then more characters, then
        // ".mp4". For example ".Street Fighter II.mp4.<something>.mp4": hidden, tied to its
        // target, and still ending in .mp4.
        QVERIFY(temp.fileName().startsWith(".Street Fighter II.mp4."));
        QVERIFY(temp.fileName().endsWith(".mp4"));
        // The temporary file is gone after success and the target holds its bytes.
        QVERIFY(!temp.exists());
        QCOMPARE(readFile(videoFolder() + "/Street Fighter II.mp4"), readFile(m_validMP4));
    }

    void stubOutcomes_data()
    {
        // Actions are stored as ints for the data table and turned back into Action in the test.
        QTest::addColumn<int>("remux");
        QTest::addColumn<int>("transcode");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("runs");
        // Every row has a remux that fails or leaves a bad file, so each needs two runs. Success
        // depends only on whether the transcode output is complete.
        QTest::newRow("remux of 1024 bytes: transcode tried")
            << int(Action::tiny) << int(Action::valid) << true << 2;
        QTest::newRow("remux cut short with status 0: transcode tried")
            << int(Action::truncated) << int(Action::valid) << true << 2;
        QTest::newRow("remux without a movie header: transcode tried")
            << int(Action::noMovie) << int(Action::valid) << true << 2;
        QTest::newRow("both fail") << int(Action::fail) << int(Action::fail) << false << 2;
        QTest::newRow("transcode without a movie header: the FLV stays")
            << int(Action::fail) << int(Action::noMovie) << false << 2;
        QTest::newRow("transcode of 1024 bytes")
            << int(Action::fail) << int(Action::tiny) << false << 2;
        QTest::newRow("transcode cut short with status 0")
            << int(Action::fail) << int(Action::truncated) << false << 2;
    }
    void stubOutcomes()
    {
        QFETCH(int, remux);
        QFETCH(int, transcode);
        QFETCH(bool, result);
        QFETCH(int, runs);
        makeStub(Action(remux), Action(transcode));
        const QString flv = videoFolder() + "/game.flv";
        QVERIFY(writeFile(flv, "the only copy"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        QCOMPARE(manager.convert(flv), result);
        const QList<QStringList> recorded = recordedRuns(logPath());
        QCOMPARE(recorded.size(), runs);
        if (runs == 2) {
            // The transcode run reads the input the same way as the remux and re-encodes to H.264
            // in yuv420p with AAC audio. The output path is the 16th argument.
            QCOMPARE(recorded.at(1).mid(0, 15),
                     (QStringList{"-y", "-protocol_whitelist", "file", "-f", "flv", "-i", flv,
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                  "-movflags", "+faststart"}));
            QCOMPARE(recorded.at(1).size(), 16);
        }
        // On success only the MP4 remains; on failure the FLV is untouched and every partial
        // output is removed.
        if (result) {
            QVERIFY(!QFileInfo::exists(flv));
            QCOMPARE(leftovers(videoFolder()), QStringList{"game.mp4"});
        } else {
            QCOMPARE(readFile(flv), QByteArray("the only copy"));
            QCOMPARE(leftovers(videoFolder()), QStringList{"game.flv"});
        }
    }

    void notAnFLV_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("mp4") << "game.mp4";
        // Only the final extension counts: "flv" elsewhere in the name or a bare "flv" file name
        // is not an FLV.
        QTest::newRow("flv inside the name") << "game.flv.avi";
        QTest::newRow("no extension") << "flv";
    }
    void notAnFLV()
    {
        QFETCH(QString, name);
        // A stub that would succeed, so zero logged runs proves the file was turned away before
        // ffmpeg ran.
        makeStub(Action::valid, Action::valid);
        const QString path = videoFolder() + '/' + name;
        QVERIFY(writeFile(path, "data"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        QVERIFY(!manager.convert(path));
        QCOMPARE(recordedRuns(logPath()).size(), 0);
        QCOMPARE(readFile(path), QByteArray("data"));
    }

    void noFFmpeg()
    {
        const QString flv = videoFolder() + "/game.flv";
        QVERIFY(writeFile(flv, "flv"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        manager.setLibraryRoot(library());
        // The only candidate does not exist, so findFFmpeg finds nothing and the FLV must stay.
        manager.setFFmpegCandidates({m_dir.path() + "/nowhere/ffmpeg"});
        QVERIFY(!manager.convert(flv));
        QVERIFY(QFileInfo::exists(flv));
    }

    // A conversion that gives no MP4 says once which file and why; one that works says nothing.
    void failureLogged_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason"); // "" when nothing is logged
        QTest::newRow("no ffmpeg") << "none"
                                   << "ffmpeg not found";
        QTest::newRow("ffmpeg fails") << "fail"
                                      << "ffmpeg failed (exit status 1)";
        QTest::newRow("no movie written") << "noMovie"
                                          << "ffmpeg made no complete MP4";
        QTest::newRow("incomplete mp4 beside")
            << "beside"
            << "game.mp4 is already there and is not a complete MP4 (both kept)";
        // The FLV path is a FIFO rather than a regular file, and that must be refused with its own
        // reason.
        QTest::newRow("fifo named flv") << "fifo"
                                        << "not a regular file";
        QTest::newRow("converted") << "valid"
                                   << "";
    }
    void failureLogged()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        const QString flv = videoFolder() + "/game.flv";
        if (setup == u"fifo") {
            QVERIFY(QDir().mkpath(videoFolder()));
            // mkfifo returns 0 on success; mode 0600 gives the owner read and write.
            QCOMPARE(::mkfifo(QFile::encodeName(flv).constData(), 0600), 0);
        } else {
            QVERIFY(writeFile(flv, "flv"));
        }
        if (setup == u"beside")
            QVERIFY(writeFile(videoFolder() + "/game.mp4", "half"));
        // noMovie only affects the transcode, and the remux fails for every setup but "valid", so
        // the transcode's result decides the outcome.
        const Action transcode = setup == u"noMovie" ? Action::noMovie
                                 : setup == u"valid" ? Action::valid
                                                     : Action::fail;
        makeStub(setup == u"valid" ? Action::valid : Action::fail, transcode);
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        if (setup == u"none")
            manager.setFFmpegCandidates({m_dir.path() + "/nowhere/ffmpeg"});
        // The expected warning is "preview not converted: <path> - <reason>". failOnWarning then
        // makes any other warning with that prefix fail the test. So a second or differently
        // worded message fails, and so does any such warning on success.
        if (!reason.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable("preview not converted: " + flv + " - " + reason));
        QTest::failOnWarning(QRegularExpression("preview not converted"));
        QCOMPARE(manager.convert(flv), reason.isEmpty());
    }

    // ffmpeg gets no terminal input, its own session and a lower priority.
    void childProcessSetup()
    {
        const QString report = m_dir.path() + "/child.txt";
        // The script records where its stdin points, its own pid, and fields 6 (session id) and 19
        // (nice value) of /proc/<pid>/stat, each on its own line.
        QVERIFY(writeScript(stubPath(), "{ readlink /proc/self/fd/0; echo $$; "
                                        "cut -d' ' -f6,19 /proc/$$/stat; } > " +
                                            shellQuoted(report) + "\n"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        // run is called directly with no arguments, so no conversion logic is involved, only how
        // the child is started.
        QVERIFY(manager.run(stubPath(), {}));
        const QStringList lines = QString::fromUtf8(readFile(report)).split('\n');
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join('|')));
        QCOMPARE(lines.at(0), QStringLiteral("/dev/null"));
        const QStringList sessionAndNice = lines.at(2).split(' ');
        // A session id equal to the child's own pid means the child leads a new session.
        QCOMPARE(sessionAndNice.value(0), lines.at(1)); // session leader
        QVERIFY(sessionAndNice.value(1).toInt() >= 10);
    }

    void runExitStatus_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("result");
        QTest::newRow("status 0") << "exit 0" << true;
        QTest::newRow("status 1") << "exit 1" << false;
        // A child ended by a signal has no normal exit status and must count as a failure.
        QTest::newRow("killed by a signal") << "kill -9 $$" << false;
    }
    void runExitStatus()
    {
        QFETCH(QString, body);
        QFETCH(bool, result);
        QVERIFY(writeScript(stubPath(), body + "\n"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        QCOMPARE(manager.run(stubPath(), {}), result);
        // A program that cannot be started also returns false.
        QVERIFY(!manager.run(m_dir.path() + "/missing program", {}));
    }

    void timeLimit()
    {
        // Both runs hang, so each must be ended by the time limit.
        makeStub(Action::sleep, Action::sleep);
        const QString flv = videoFolder() + "/slow.flv";
        QVERIFY(writeFile(flv, "the only copy"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        manager.setRunTimeLimit(std::chrono::milliseconds(1000));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!manager.convert(flv));
        // Each of the two runs was ended when its second was up, not before, and long before the
        // stub's own end.
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= 1900, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 2000 + kStalledMachineMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(recordedRuns(logPath()).size(), 2);
        // The pid file holds the second run's pid, the sleeping process after exec; it must be
        // gone, not left running.
        const qint64 pid = readFile(pidPath()).trimmed().toLongLong();
        QVERIFY(!processExists(pid));
        QCOMPARE(readFile(flv), QByteArray("the only copy"));
        // Both runs' 4000-byte outputs must be deleted after they are killed, leaving only the
        // FLV.
        QCOMPARE(leftovers(videoFolder()), QStringList{"slow.flv"});
    }

    void stopWhileConverting()
    {
        makeStub(Action::sleep, Action::sleep);
        const QString flv = videoFolder() + "/slow.flv";
        QVERIFY(writeFile(flv, "the only copy"));
        auto manager =
            std::make_unique<VideoConversionManager>(std::make_shared<FolderListingCache>());
        configure(*manager);
        int completions = 0;
        manager->convertIfNeeded(QUrl::fromLocalFile(flv), [&](const QUrl &) { ++completions; });
        // convertIfNeeded returns at once; the pid file shows the first (remux) run has started.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pidPath()), 20000);
        const qint64 pid = readFile(pidPath()).trimmed().toLongLong();
        QVERIFY(processExists(pid));
        QCOMPARE(leftovers(videoFolder()).size(), 2); // the FLV and ffmpeg's temporary output
        // The checks right after stop() show it returns only once the child is ended and its
        // output removed.
        manager->stop();
        QVERIFY(!processExists(pid));
        QCOMPARE(recordedRuns(logPath()).size(), 1); // no transcode after the stop
        QCOMPARE(leftovers(videoFolder()), QStringList{"slow.flv"});
        QCOMPARE(readFile(flv), QByteArray("the only copy"));
        // After stop neither call starts work: no run is logged, and convertAll leaves isRunning
        // false.
        manager->convertIfNeeded(QUrl::fromLocalFile(flv), [&](const QUrl &) { ++completions; });
        manager->convertAll();
        QVERIFY(!manager->isRunning());
        manager.reset();
        // Destroying the manager and then processing events would deliver any queued completion;
        // none may arrive.
        QCoreApplication::processEvents();
        QCOMPARE(completions, 0);
    }

    void batchTexts_data()
    {
        // Names are relative to the library's Media folder.
        QTest::addColumn<QStringList>("files");    // relative to Media; "bad" in a name fails
        // Statuses are collected from statusChanged, so repeats or skipped texts would fail the
        // comparison.
        QTest::addColumn<QStringList>("statuses"); // every status written, in order
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("done");
        QTest::newRow("no flv files") << QStringList{"MAME/Video/a.mp4"}
                                      << QStringList{"Scanning…", "No FLV videos found."} << 0 << 0;
        QTest::newRow("two converted")
            << QStringList{"MAME/Video/a.flv", "Main Menu/Video/MAME.FLV"}
            << QStringList{"Scanning…", "Converting 1 of 2…", "Converting 2 of 2…",
                           "Done — 2 converted."}
            << 2 << 2;
        // done counts files attempted, including failures, while the final text counts only
        // successes: done is 3 but the text says 2.
        QTest::newRow("a failure goes on and is not counted")
            << QStringList{"MAME/Video/bad.flv", "MAME/Video/good.flv", "NES/Video/x.flv"}
            << QStringList{"Scanning…", "Converting 1 of 3…", "Converting 2 of 3…",
                           "Converting 3 of 3…", "Done — 2 converted."}
            << 3 << 3;
        // A run that converts nothing says how many failed and why the first did.
        QTest::newRow("nothing converted: how many failed and why")
            << QStringList{"MAME/Video/bad.flv", "NES/Video/bad.flv"}
            << QStringList{"Scanning…", "Converting 1 of 2…", "Converting 2 of 2…",
                           "Done — 0 converted. 2 failed; first bad.flv: ffmpeg failed: Invalid "
                           "data found when processing input."}
            << 2 << 2;
        QTest::newRow("nothing converted: a failure without a message")
            << QStringList{"MAME/Video/bad quiet.flv"}
            << QStringList{"Scanning…", "Converting 1 of 1…",
                           "Done — 0 converted. 1 failed; first bad quiet.flv: ffmpeg failed "
                           "(exit status 3)."}
            << 1 << 1;
    }
    void batchTexts()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, statuses);
        QFETCH(int, total);
        QFETCH(int, done);
        // The stub fails on any input whose path holds "bad", saying why unless it is "quiet".
        QVERIFY(writeScript(stubPath(),
                            "for out; do :; done\n"
                            "case \"$7\" in *quiet*) exit 3;; *bad*) echo 'bad.flv: Invalid data "
                            "found when processing input' >&2; echo 'Invalid data found when "
                            "processing input.' >&2; exit 1;; esac\n"
                            "cat " +
                                shellQuoted(m_validMP4) + " > \"$out\"\n"));
        for (const QString &file : files)
            QVERIFY(writeFile(library() + "/Media/" + file, "flv"));

        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        QStringList seen;
        // Collects every status text in the order the signal reports them.
        connect(&manager, &VideoConversionManager::statusChanged, this,
                [&] { seen << manager.status(); });
        QSignalSpy running(&manager, &VideoConversionManager::isRunningChanged);
        manager.convertAll();
        // convertAll returns at once with the batch running and the status already set to
        // Scanning.
        QVERIFY(manager.isRunning());
        QCOMPARE(manager.status(), QStringLiteral("Scanning…"));
        // A second request while running is ignored: the status list has one Scanning and the
        // expected run counts.
        manager.convertAll(); // a second request while running is ignored
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isRunning(), 30000);
        QCOMPARE(seen, statuses);
        QCOMPARE(manager.total(), total);
        QCOMPARE(manager.done(), done);
        // Exactly two changes: running once, then not running.
        QCOMPARE(running.count(), 2);
        for (const QString &file : files) {
            // Skips the non-FLV entries such as a.mp4 in the first row, which must not be touched
            // either way.
            if (!file.endsWith("flv", Qt::CaseInsensitive))
                continue;
            const QString path = library() + "/Media/" + file;
            // A failed file keeps its FLV and gets no MP4; a converted one has only the MP4.
            QCOMPARE(QFileInfo::exists(path), file.contains("bad"));
            QCOMPARE(QFileInfo::exists(VideoConversionManager::mp4Path(path)),
                     !file.contains("bad"));
        }
    }

    void batchWithoutFFmpeg()
    {
        QVERIFY(writeFile(videoFolder() + "/a.flv", "flv"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        manager.setLibraryRoot(library());
        manager.setFFmpegCandidates({m_dir.path() + "/nowhere/ffmpeg"});
        QSignalSpy running(&manager, &VideoConversionManager::isRunningChanged);
        // The missing ffmpeg is reported at once: the status names the install command, and the
        // batch never enters the running state.
        manager.convertAll();
        QCOMPARE(manager.status(),
                 QStringLiteral("ffmpeg not found — run: sudo apt install ffmpeg"));
        QVERIFY(!manager.isRunning());
        QCOMPARE(manager.total(), 0);
        QCOMPARE(manager.done(), 0);
        QCOMPARE(running.count(), 0);
        QVERIFY(QFileInfo::exists(videoFolder() + "/a.flv"));
    }

    void onDemandRepeated()
    {
        // The remux works and the transcode would fail, so the single logged run is the remux.
        makeStub(Action::valid, Action::fail);
        const QString flv = videoFolder() + "/Bubble Bobble.FLV";
        QVERIFY(writeFile(flv, "flv"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        QSignalSpy converted(&manager, &VideoConversionManager::converted);
        QList<QUrl> results;
        // Three requests for the same file, made before any has finished.
        for (int i = 0; i < 3; ++i)
            manager.convertIfNeeded(QUrl::fromLocalFile(flv),
                                    [&](const QUrl &mp4) { results << mp4; });
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 3, 20000);
        const QUrl expected = QUrl::fromLocalFile(videoFolder() + "/Bubble Bobble.mp4");
        // Every caller receives the MP4 URL, with the upper-case .FLV extension replaced by .mp4.
        QCOMPARE(results, (QList<QUrl>{expected, expected, expected}));
        // converted fires once per request, carrying the FLV URL, yet only one ffmpeg run happens.
        QCOMPARE(converted.count(), 3);
        QCOMPARE(converted.first().at(0).toUrl(), QUrl::fromLocalFile(flv));
        QCOMPARE(recordedRuns(logPath()).size(), 1);
    }

    void onDemandIgnored_data()
    {
        QTest::addColumn<QUrl>("url");
        // A file that is not an FLV, a non-local URL and an empty URL are each dropped without
        // running ffmpeg or calling back.
        QTest::newRow("mp4") << QUrl::fromLocalFile(m_dir.path() + "/x.mp4");
        QTest::newRow("remote") << QUrl("https://example.com/x.flv");
        QTest::newRow("empty") << QUrl();
    }
    void onDemandIgnored()
    {
        QFETCH(QUrl, url);
        makeStub(Action::valid, Action::valid);
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        int calls = 0;
        manager.convertIfNeeded(url, [&](const QUrl &) { ++calls; });
        // queue() is shared by all managers; waiting for it to drain and then processing events
        // gives a queued callback every chance to run.
        QVERIFY(VideoConversionManager::queue()->waitForDone(20000));
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
        QCOMPARE(recordedRuns(logPath()).size(), 0);
    }

    void onDemandFailureHasNoCompletion()
    {
        // Both runs fail, so the on-demand request ends with no MP4.
        makeStub(Action::fail, Action::fail);
        const QString flv = videoFolder() + "/bad.flv";
        QVERIFY(writeFile(flv, "flv"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        int calls = 0;
        manager.convertIfNeeded(QUrl::fromLocalFile(flv), [&](const QUrl &) { ++calls; });
        // Waits for both logged runs, then lets the queue finish and events flow, so a late
        // callback would still be counted.
        QTRY_COMPARE_WITH_TIMEOUT(recordedRuns(logPath()).size(), 2, 20000);
        QVERIFY(VideoConversionManager::queue()->waitForDone(20000));
        QCoreApplication::processEvents();
        // A failed on-demand conversion never calls the completion, and the FLV stays.
        QCOMPARE(calls, 0);
        QVERIFY(QFileInfo::exists(flv));
    }

    // The batch run and an on-demand request for the same file at the same time: one conversion,
    // and both see the MP4.
    void batchAndOnDemandTogether()
    {
        // The stub logs its run and waits a second before writing the valid MP4, so the batch and
        // the on-demand request overlap.
        QVERIFY(writeScript(stubPath(), "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " +
                                            shellQuoted(logPath()) + "; done\necho --end-- >> " +
                                            shellQuoted(logPath()) +
                                            "\nfor out; do :; done\nsleep 1\ncat " +
                                            shellQuoted(m_validMP4) + " > \"$out\"\n"));
        const QString flv = videoFolder() + "/shared.flv";
        QVERIFY(writeFile(flv, "flv"));
        VideoConversionManager manager(std::make_shared<FolderListingCache>());
        configure(manager);
        QList<QUrl> results;
        // The batch and the on-demand request for the same file start straight after each other.
        manager.convertAll();
        manager.convertIfNeeded(QUrl::fromLocalFile(flv), [&](const QUrl &mp4) { results << mp4; });
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isRunning() && results.size() == 1, 30000);
        // One run in all: the batch counts the file as converted, and the on-demand caller gets
        // the same MP4.
        QCOMPARE(manager.status(), QStringLiteral("Done — 1 converted."));
        QCOMPARE(results.first(), QUrl::fromLocalFile(videoFolder() + "/shared.mp4"));
        QCOMPARE(recordedRuns(logPath()).size(), 1);
        // Only the MP4 is left: the FLV is deleted and no temporary output remains.
        QCOMPARE(leftovers(videoFolder()), QStringList{"shared.mp4"});
    }
};

ZEPHYROLA_TEST_MAIN(VideoConversionTest)
#include "tst_videoconversion.moc"
