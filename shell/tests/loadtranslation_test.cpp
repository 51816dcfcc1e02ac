/*
 * Tests the reading of "translation.xml" from the current directory into the process-wide
 * translation table. Most tests write a file, call loadTranslation() and compare its result with
 * the growth of the table and with what translate() gives back. A text without an entry comes back
 * unchanged, which is how the tests recognise a pair that was not taken. The last two tests also
 * look for the message on stderr.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acore/atranslate.h"
#include "shell/loadtranslation.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

std::string str(const AString &text)
{
    // The length is passed along, so the copy does not stop at a zero byte.
    return std::string(text.constData(), size_t(text.length()));
}

// Runs each test in a fresh folder, which start-up treats as the current directory, on an
// empty translation table (the windows of other tests in the process fill it), and leaves
// the table empty.
class LoadTranslation : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        previous = fs::current_path();
        fs::current_path(dir);
        gTranslationTable = ATHash<AString, AString>();
    }
    void TearDown() override
    {
        gTranslationTable = ATHash<AString, AString>();
        // The process leaves the scratch folder before the base class finishes with it.
        fs::current_path(previous);
        ScratchDir::TearDown();
    }
    void put(const std::string &content) const { ScratchDir::put("translation.xml", content); }

    fs::path previous;
};

TEST_F(LoadTranslation, UsesPairsWithBothTexts)
{
    put("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
        "<translation>\n"
        "    <text>\n"
        "        <origin>Файл</origin>\n"
        "        <translation>File</translation>\n"
        "    </text>\n"
        "    <text><origin>Пауза</origin><translation>Wait</translation></text>\n"
        "    <text><origin>Пауза</origin><translation>Pause</translation></text>\n"
        "    <text><origin>Пусто</origin><translation></translation></text>\n"
        "    <text><origin>Нет перевода</origin></text>\n"
        "    <text><translation>orphan</translation></text>\n"
        "    <text origin=\"Атрибут\" translation=\"Attribute\" />\n"
        "    <other><origin>Чужой</origin><translation>Foreign</translation></other>\n"
        "</translation>\n");
    const int before = translationTable().count();
    // Three <text> elements hold both texts, but the two for "Пауза" share one key, so the result
    // is 2, the number of entries added.
    EXPECT_EQ(loadTranslation(), 2);
    EXPECT_EQ(translationTable().count(), before + 2);
    EXPECT_EQ(str(translate(AString("Файл"))), "File");
    EXPECT_EQ(str(translate(AString("Пауза"))), "Pause"); // the later pair wins
    // An empty translation must not blank the text on screen.
    EXPECT_EQ(str(translate(AString("Пусто"))), "Пусто");
    EXPECT_EQ(str(translate(AString("Атрибут"))), "Атрибут"); // attributes are not the format
    EXPECT_EQ(str(translate(AString("Чужой"))), "Чужой");
}

TEST_F(LoadTranslation, ReadsFilesWithoutDeclaration)
{
    // Line ends and a tab stand between the elements, while the space inside each text has to
    // survive.
    put("<translation>\r\n\t<text><origin>Сохранить состояние</origin><translation>Save "
        "state</translation></text>\r\n</translation>");
    EXPECT_EQ(loadTranslation(), 1);
    EXPECT_EQ(str(translate(AString("Сохранить состояние"))), "Save state");
}

TEST_F(LoadTranslation, MissingBrokenOrEmptyFilesChangeNothing)
{
    const int before = translationTable().count();
    EXPECT_EQ(loadTranslation(), 0); // no file
    // The pair itself is complete and only the closing root tag is missing; even so it must not
    // reach the table.
    put("<translation><text><origin>Открыть</origin><translation>Open</translation></text>");
    EXPECT_EQ(loadTranslation(), 0); // truncated
    put("");
    EXPECT_EQ(loadTranslation(), 0);
    // An empty origin is no key, even with a translation beside it.
    put("<translation><text><origin></origin><translation>x</translation></text></translation>");
    EXPECT_EQ(loadTranslation(), 0);
    EXPECT_EQ(translationTable().count(), before);
    EXPECT_EQ(str(translate(AString("Открыть"))), "Открыть");
}

// A translation file nested 40,000 levels deep with the one-byte tag name 0x7F, and other
// names TinyXML starts elements with: refused, never a crash at start-up.
TEST_F(LoadTranslation, DeeplyNestedFilesAreRefused)
{
    for (const std::string name : {"\x7F", "\xFF", "text"}) {
        std::string content = "<translation>";
        for (int k = 0; k < 40000; ++k) content += "<" + name + ">";
        // Every level is closed again, so the file is not refused for being truncated.
        for (int k = 0; k < 40000; ++k) content += "</" + name + ">";
        put(content + "</translation>");
        testing::internal::CaptureStderr();
        EXPECT_EQ(loadTranslation(), 0);
        // The files hold no pair, so a result of 0 alone would not show a refusal; the message
        // naming the file does.
        EXPECT_NE(testing::internal::GetCapturedStderr().find("translation.xml"), std::string::npos);
    }
}

// "translation.xml" as a FIFO or a device: start-up goes on at once.
TEST_F(LoadTranslation, FifosAndDevicesDoNotHoldUpStartUp)
{
    const int before = translationTable().count();
    ASSERT_EQ(mkfifo("translation.xml", 0600), 0);
    testing::internal::CaptureStderr();
    // Opening a FIFO for reading blocks until a writer comes, so the call runs on its own thread
    // and the wait for it has a limit.
    auto loading = std::async(std::launch::async, [] { return loadTranslation(); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Without this, get() below would hang. O_NONBLOCK makes the open fail at once if no
        // reader is there.
        close(open("translation.xml", O_WRONLY | O_NONBLOCK)); // release the stuck reader
        ADD_FAILURE() << "start-up waited on the FIFO";
    }
    EXPECT_EQ(loading.get(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not a regular file"), std::string::npos);

    fs::remove("translation.xml");
    // /dev/zero never reaches an end, and the link means its target has to be judged, not the link
    // itself.
    fs::create_symlink("/dev/zero", "translation.xml");
    EXPECT_EQ(loadTranslation(), 0);
    EXPECT_EQ(translationTable().count(), before);
}

} // namespace
