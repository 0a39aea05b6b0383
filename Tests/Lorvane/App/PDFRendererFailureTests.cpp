#include "PDFRenderFixture.h"

#include <QByteArray>
#include <QPageLayout>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <csignal>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::PDFRendererTest;

// The failures a call must end in rather than wait for ever: a renderer that
// dies, at whatever step, and a print that never answers.
class PDFRendererFailure : public PDFRendererTest {
protected:
    PDFRendererFailure() {
        // Short enough that a call left waiting fails the test instead of hanging it.
        options_.watchdog = std::chrono::seconds(20);
        options_.print = [this](QWebEnginePage& page, const QPageLayout& layout,
                                std::function<void(const QByteArray&)> result) {
            prints_ += 1;
            page.printToPdf([result = std::move(result)](const QByteArray& pdf) { result(pdf); }, layout);
        };
    }

    // Renders into a destination that holds an older file and checks that
    // the call failed to print, left the older file, its page and its
    // folder behind, and reported once.
    void expectPrintFailure(const std::string& html) {
        const auto pdf = folder_ / "older.pdf";
        testing::writeFile(pdf, "an older file");
        const auto outcome = testing::renderPDF(renderer(), html, pdf, std::chrono::seconds(30));
        EXPECT_EQ(outcome.errorText(), "Не удалось напечатать PDF");
        EXPECT_EQ(outcome.reports, 1);
        EXPECT_EQ(testing::readFile(pdf), "an older file");
        EXPECT_TRUE(pageFolders().empty());
        EXPECT_EQ(renderer().callsInProgress(), 0u);
        EXPECT_TRUE(QTest::qWaitFor([&] { return page_.isNull(); }, 5000)) << "the page was kept";
    }

    int prints_ = 0;
    QPointer<QWebEnginePage> page_;
};

void killRenderer(QWebEnginePage& page) {
    ASSERT_GT(page.renderProcessPid(), 0);
    ::kill(static_cast<pid_t>(page.renderProcessPid()), SIGKILL);
}

TEST_F(PDFRendererFailure, ARendererKilledWhileTheLayoutSettlesIsNeverAskedToPrint) {
    options_.stageReached = [this](PDFRenderStage stage, QWebEnginePage& page) {
        if (stage != PDFRenderStage::settling) return;
        page_ = &page;
        killRenderer(page);
    };
    expectPrintFailure(testing::htmlPage("", "<p>Текст</p>"));
    EXPECT_EQ(prints_, 0);
}

TEST_F(PDFRendererFailure, ARendererKilledWhilePrintingEndsTheCall) {
    options_.stageReached = [this](PDFRenderStage stage, QWebEnginePage& page) {
        if (stage != PDFRenderStage::printRequested) return;
        page_ = &page;
        // Never in the turn that asked for the print: the engine cannot take that.
        QTimer::singleShot(50, &page, [&page] { killRenderer(page); });
    };
    // Long enough that the print is still running 50 ms after it was asked for.
    expectPrintFailure(testing::transcriptExport(300, "Конец"));
    EXPECT_EQ(prints_, 1);
}

TEST_F(PDFRendererFailure, APrintThatNeverAnswersFailsWhenTheWatchdogRunsOutAndALateAnswerChangesNothing) {
    // The engine's start and the page's load must not use up the watchdog's time.
    testing::startPageEngine(folder_.path());
    options_.watchdog = std::chrono::seconds(4);
    std::function<void(const QByteArray&)> lateAnswer;
    options_.print = [&](QWebEnginePage& page, const QPageLayout&, std::function<void(const QByteArray&)> result) {
        page_ = &page;
        prints_ += 1;
        lateAnswer = std::move(result);
    };
    expectPrintFailure(testing::htmlPage("", "<p>Текст</p>"));
    EXPECT_EQ(prints_, 1);

    ASSERT_TRUE(lateAnswer);
    lateAnswer(QByteArray("%PDF-1.4 late"));
    EXPECT_EQ(testing::readFile(folder_ / "older.pdf"), "an older file");
}

}  // namespace
}  // namespace lorvane
