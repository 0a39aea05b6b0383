#include "PDFRenderFixture.h"
#include "Support/EventWait.h"

#include <QByteArray>
#include <QPageLayout>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <csignal>
#include <memory>
#include <optional>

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
        const auto outcome = testing::renderPDF(renderer(), html, pdf);
        EXPECT_EQ(outcome.errorText(), "Не удалось напечатать PDF");
        EXPECT_EQ(outcome.reports, 1);
        EXPECT_EQ(testing::readFile(pdf), "an older file");
        EXPECT_TRUE(pageFolders().empty());
        EXPECT_EQ(renderer().callsInProgress(), 0u);
        testing::processEventsPollingUntil([&] { return page_.isNull(); });
    }

    // Prints go no further than the call's print step, which keeps each
    // answer unanswered. The engine itself takes the process down when a
    // renderer dies while it prints: it may see the renderer gone before the
    // print's connection closes, and then fails a check of its own while
    // ending the print. The tests that kill a renderer while the call waits
    // for its print therefore never have the engine print.
    PDFRenderOptions::PrintStep heldPrint() {
        return [this](QWebEnginePage&, const QPageLayout&, std::function<void(const QByteArray&)> result) {
            prints_ += 1;
            heldAnswers_.push_back(std::move(result));
        };
    }

    int prints_ = 0;
    std::vector<std::function<void(const QByteArray&)>> heldAnswers_;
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
    options_.print = heldPrint();
    options_.stageReached = [this](PDFRenderStage stage, QWebEnginePage& page) {
        if (stage != PDFRenderStage::printRequested) return;
        page_ = &page;
        // Never in the turn that asked for the print: the engine cannot take that.
        QTimer::singleShot(50, &page, [&page] { killRenderer(page); });
    };
    expectPrintFailure(testing::htmlPage("", "<p>Текст</p>"));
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

TEST_F(PDFRendererFailure, APrintCutShortKeepsItsPageUntilThePrintHasAnswered) {
    // The engine answers a print cut short all the same, calling into the
    // page, and may do so after the page has left its document: here it
    // answers well after that, while the renderer goes.
    std::function<void(const QByteArray&)> answer;
    options_.print = [&](QWebEnginePage& page, const QPageLayout&, std::function<void(const QByteArray&)> result) {
        page_ = &page;
        answer = std::move(result);
    };
    std::optional<PDFPageRenderer> renderer(std::in_place, options_);
    auto outcome = std::make_shared<testing::PDFOutcome>();
    renderer->write(testing::htmlPage("", "<p>Текст</p>"), folder_ / "cut.pdf", [outcome](std::exception_ptr error) {
        outcome->reports += 1;
        outcome->error = error;
    });
    testing::processEventsPollingUntil([&] { return answer != nullptr; });
    QObject answering;
    bool pageThereAtTheAnswer = false;
    QTimer::singleShot(1500, &answering, [&] {
        pageThereAtTheAnswer = !page_.isNull();
        answer(QByteArray());
    });
    renderer.reset();
    EXPECT_TRUE(pageThereAtTheAnswer);
    EXPECT_TRUE(page_.isNull());
    EXPECT_EQ(outcome->errorText(), "Не удалось напечатать PDF");
    EXPECT_EQ(outcome->reports, 1);
}

TEST_F(PDFRendererFailure, ARendererGoneRightAfterAPrintWasCutShortWaitsForItsPage) {
    // The engine goes on with a page for a moment after its print was cut
    // short, and a page deleted meanwhile takes the process down: a renderer
    // that goes at once, as it does when the program quits, must wait for it.
    // Whether it would crash depends on timing, hence the rounds. A killed
    // renderer cuts short a print the engine was never asked for (see
    // heldPrint); a quit cuts short one the engine is running.
    const std::string html = testing::transcriptExport(300, "Конец");
    for (const bool killRendererFirst : {true, false}) {
        // A print that ends before the quit cuts it short makes a round with
        // nothing to wait for: it is run again, a few times at most.
        int roundsLeft = 3, printsAhead = 0;
        while (roundsLeft > 0) {
            SCOPED_TRACE(std::string(killRendererFirst ? "renderer killed" : "quit while printing") + ", " +
                         std::to_string(roundsLeft) + " rounds left");
            PDFRenderOptions options = options_;
            if (killRendererFirst) options.print = heldPrint();
            std::optional<PDFPageRenderer> renderer;
            bool printing = false;
            options.stageReached = [&](PDFRenderStage stage, QWebEnginePage& page) {
                if (stage != PDFRenderStage::printRequested) return;
                page_ = &page;
                if (killRendererFirst)
                    QTimer::singleShot(50, &page, [&page] { killRenderer(page); });
                else
                    QTimer::singleShot(50, &page, [&printing] { printing = true; });
            };
            renderer.emplace(options);
            auto outcome = std::make_shared<testing::PDFOutcome>();
            renderer->write(html, folder_ / "cut.pdf", [outcome](std::exception_ptr error) {
                outcome->reported = true;
                outcome->reports += 1;
                outcome->error = error;
            });
            if (killRendererFirst)
                ASSERT_TRUE(testing::waitForOutcome(*outcome));
            else
                testing::processEventsPollingUntil([&] { return printing || outcome->reported; });
            if (!killRendererFirst && outcome->reported && outcome->errorText().empty()) {
                ASSERT_LT(++printsAhead, 10) << "every print ended before it could be cut short";
                continue;
            }
            renderer.reset();
            EXPECT_EQ(outcome->errorText(), "Не удалось напечатать PDF");
            EXPECT_EQ(outcome->reports, 1);
            EXPECT_TRUE(page_.isNull());
            --roundsLeft;
        }
    }
}

}  // namespace
}  // namespace lorvane
