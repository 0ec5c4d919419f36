// Jobs submitted over HTTP walk the status machine of the print queue
// against the scripted printing interface.
#include "queue/queue_session.hpp"

#include "services/store/job_store.hpp"
#include "support/document_fixtures.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using platform::JOB_STATUS_PAPEROUT;
using platform::JOB_STATUS_PRINTED;

// The states at which a test stops waiting. "submitted" and "attention" belong here although a
// refresh can take a job out of them again, so a test that refreshes waits a second time with the
// same set. "queued", "preparing" and "spooling" are left out because a job seen there still has
// work ahead of it.
const std::set<std::string> FINAL_OR_PARKED{"printed", "failed", "cancelled", "submitted",
                                            "attention"};

// The spooler number a job was given (0 when none).
std::int64_t spool_number(const Json& job) {
    // The field is null for a queued job and 0 for a document sent without a number, and both come
    // back as 0 here. A test that has to tell them apart reads the field itself.
    return job["spool_job_id"].is_number_integer() ? job["spool_job_id"].get<std::int64_t>() : 0;
}

TEST(StatusMachine, APreparationJobPrintsAndKeepsThePreparationsFile) {
    QueueSession session;
    const std::string preparation = session.ready_preparation(2);
    const std::string job_id = session.submit(preparation, OFFICE_PRINTER);

    const Json job = session.wait_for_status(job_id, FINAL_OR_PARKED);
    EXPECT_EQ(job["status"], "printed");
    EXPECT_EQ(job["error"], nullptr);
    // Progress counts sides: the two pages of the preparation make two, the same two the spooler
    // double records below.
    EXPECT_EQ(job["progress_current"], 2);
    EXPECT_EQ(job["progress_total"], 2);
    EXPECT_EQ(job["attempts"], 1);
    EXPECT_GT(spool_number(job), 0);
    // Both flags stay true after printing because the file belongs to the preparation, not to the
    // job. An uploaded job loses both, as the next test shows.
    EXPECT_TRUE(job["document_available"]);
    EXPECT_TRUE(job["source_available"]);

    const auto documents = session.printing().documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].title, "report.pdf"); // the job's own file name
    EXPECT_EQ(documents[0].sides.size(), 2u);
    EXPECT_EQ(documents[0].end, DocumentEnd::ended);
    EXPECT_EQ(documents[0].job_id, spool_number(job));
}

TEST(StatusMachine, AnUploadedJobPrintsAndLeavesNoFolderBehind) {
    QueueSession session;
    // An odd page count, two-sided, in two copies makes the padding visible: without the blank
    // side the total would be 6, and the second copy would begin on the back of the first one's
    // last sheet.
    const std::string job_id =
        session.submit_file("scan.pdf", pdf_bytes(PdfShape{.pages = 3}), LABEL_PRINTER,
                            Json{{"copies", 2}, {"sides_mode", "two_sides_long"}});
    Json job = session.wait_for_status(job_id, FINAL_OR_PARKED);
    EXPECT_EQ(job["status"], "printed");
    EXPECT_EQ(job["progress_total"], 8); // 3 pages and a blank, twice
    // The files go just after "printed" is written.
    for (int tries = 0; job["source_available"] == true && tries < 500; ++tries) {
        // 500 tries of 10 ms give the removal about five seconds, after which the expectations
        // below fail instead of the test hanging.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        job = session.job(job_id);
    }
    EXPECT_FALSE(job["source_available"]);
    EXPECT_FALSE(job["document_available"]);
    // The record lets go of the files with "printed"; they are removed just after.
    EXPECT_TRUE(eventually([&] { return !fs::exists(session.spool_dir() / job_id); }));
    EXPECT_TRUE(eventually([&] {
        // Dereferencing relies on the record outliving its files: printing clears the two paths
        // but keeps the job.
        const Json record = *session.store().get_job(job_id);
        return record["source_path"].is_null() && record["prepared_path"].is_null();
    }));
}

TEST(StatusMachine, TheSpoolerDocumentIsNamedAfterTheJobsFileCutTo120Characters) {
    QueueSession session;
    // 130 Arabic letters (two bytes each) and the extension.
    std::string name;
    for (int letter = 0; letter < 130; ++letter) {
        name += "ع";
    }
    // The expected title is 120 letters, which is 240 bytes. A cut counted in bytes would leave
    // only 60 letters. The extension starts at character 131, so it falls away with the last ten
    // letters.
    std::string title;
    for (int letter = 0; letter < 120; ++letter) {
        title += "ع";
    }
    const std::string job_id = session.submit_file(name + ".pdf", pdf_bytes(), OFFICE_PRINTER);
    EXPECT_EQ(session.wait_for_status(job_id, FINAL_OR_PARKED)["status"], "printed");
    const auto documents = session.printing().documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].title, title);
}

TEST(StatusMachine, AFailedJobIsRetriedAheadOfLaterJobsOfItsPrinter) {
    QueueSession session;
    // The refusal comes at the start of the document, so the job ends as "failed" with one attempt
    // behind it and nothing printed.
    session.printing().update_printer(OFFICE_PRINTER, [](PrinterScript& script) {
        script.start_doc_error = platform::ERROR_ACCESS_DENIED;
    });
    const std::string first = session.submit(session.ready_preparation(), OFFICE_PRINTER);
    const Json failed = session.wait_for_status(first, FINAL_OR_PARKED);
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_FALSE(failed["error"].get<std::string>().empty());

    // Hold the printer with a third job so the retried one and a later one
    // wait in the queue together.
    Gate hold;
    // The error is cleared before the blocker is submitted, since the script belongs to the
    // printer: with it still set, the blocker would fail too and never arrive at the gate.
    session.printing().update_printer(
        OFFICE_PRINTER, [](PrinterScript& script) { script.start_doc_error.reset(); });
    session.printing().on_start_page([&](const PageEvent&) { hold.wait(); });
    const std::string blocker = session.submit(session.ready_preparation(), OFFICE_PRINTER);
    // Only when the blocker is inside its first side is the printer surely taken. Whatever is
    // submitted or retried from here stays "queued" until the gate opens, so the states checked
    // below cannot move on meanwhile.
    ASSERT_TRUE(hold.wait_for_arrival());
    const std::string later = session.submit(session.ready_preparation(), OFFICE_PRINTER);

    const Reply retried = session.control(first, "retry");
    ASSERT_EQ(retried.status, 200) << retried.body;
    const Json queued = retried.json()["job"];
    EXPECT_EQ(queued["status"], "queued");
    EXPECT_EQ(queued["error"], nullptr);
    EXPECT_EQ(queued["progress_current"], 0);
    EXPECT_EQ(queued["spool_job_id"], nullptr);
    // The retry itself does not count as an attempt. The number rises to 2 only later, once the
    // job has been taken up again, which the end of this test checks.
    EXPECT_EQ(queued["attempts"], 1);
    // The retried job keeps the time of its first submission, so it is still the older of the two
    // waiting jobs and not a new one behind `later`.
    EXPECT_EQ(queued["created_at"], failed["created_at"]);
    EXPECT_EQ(session.job(later)["status"], "queued");

    hold.open();
    for (const auto& id : {blocker, first, later}) {
        EXPECT_EQ(session.wait_for_status(id, FINAL_OR_PARKED)["status"], "printed");
    }
    EXPECT_EQ(session.job(first)["attempts"], 2);
    // Print order is read from the spooler numbers, which this comparison takes to rise with each
    // document started.
    EXPECT_LT(spool_number(session.job(first)), spool_number(session.job(later)));
}

TEST(StatusMachine, OnePrinterPrintsInOrderWhileAnotherPrintsAtTheSameTime) {
    QueueSession session;
    Gate hold;
    // One callback sees the sides of both printers. Without the check on the name, the label job
    // would stop at the gate as well and the test could not show the two printers working side by
    // side.
    session.printing().on_start_page([&](const PageEvent& event) {
        if (event.printer == OFFICE_PRINTER) {
            hold.wait();
        }
    });
    const std::string first = session.submit(session.ready_preparation(), OFFICE_PRINTER);
    ASSERT_TRUE(hold.wait_for_arrival());
    const std::string second = session.submit(session.ready_preparation(), OFFICE_PRINTER);
    const std::string labels = session.submit(session.ready_preparation(), LABEL_PRINTER);

    // The label job finishes while the gate is still shut, so it cannot be waiting for the office
    // printer. The two reads after it need no polling, because the gate keeps both office jobs
    // where they are.
    EXPECT_EQ(session.wait_for_status(labels, FINAL_OR_PARKED)["status"], "printed");
    EXPECT_EQ(session.job(first)["status"], "spooling");
    EXPECT_EQ(session.job(second)["status"], "queued");

    hold.open();
    // Waiting for the second job is enough: its printer takes one job at a time, so the first must
    // already be "printed" when it is read on the next line.
    EXPECT_EQ(session.wait_for_status(second, FINAL_OR_PARKED)["status"], "printed");
    EXPECT_EQ(session.job(first)["status"], "printed");
    EXPECT_LT(spool_number(session.job(first)), spool_number(session.job(second)));
}

TEST(StatusMachine, CancelWhileQueuedEndsAtOnceAndRemovesTheUpload) {
    QueueSession session;
    Gate hold;
    session.printing().on_start_page([&](const PageEvent&) { hold.wait(); });
    const std::string blocker = session.submit(session.ready_preparation(), OFFICE_PRINTER);
    ASSERT_TRUE(hold.wait_for_arrival());
    const std::string waiting = session.submit_file("a.pdf", pdf_bytes(), OFFICE_PRINTER);

    // No worker has taken this job up, so the answer already carries the final state. Cancelling a
    // running job answers with the state it is still in, as the next tests show.
    const Reply cancelled = session.control(waiting, "cancel");
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    EXPECT_EQ(cancelled.json()["job"]["status"], "cancelled");
    EXPECT_EQ(cancelled.json()["job"]["error"], "تم إلغاء مهمة الطباعة");
    // Checked without polling, unlike after a print: the upload's folder must be gone by the time
    // the cancel is answered.
    EXPECT_FALSE(fs::exists(session.spool_dir() / waiting));

    hold.open();
    EXPECT_EQ(session.wait_for_status(blocker, FINAL_OR_PARKED)["status"], "printed");
    EXPECT_EQ(session.job(waiting)["status"], "cancelled");
    // The one document is the blocker's. A second would mean the cancelled job was still taken up
    // when the printer came free.
    EXPECT_EQ(session.printing().documents().size(), 1u);

    const Reply again = session.control(waiting, "cancel");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.detail(), "المهمة منتهية بالفعل");
    // The refusal names the original file, which the cancel removed, and not the job's state.
    const Reply retry = session.control(waiting, "retry");
    EXPECT_EQ(retry.status, 409);
    EXPECT_EQ(retry.detail(), "انتهت صلاحية الملف الأصلي؛ أضفه إلى القائمة من جديد");
}

TEST(StatusMachine, CancelWhilePreparingEndsBeforeTheSpooler) {
    // Declared before the session, and so destroyed after it, because the session's converter
    // holds a reference to this gate.
    Gate converting;
    QueueOptions options;
    options.converter = [&](const fs::path& input,
                            const fs::path& output_dir) -> std::optional<fs::path> {
        // Keeps the job in "preparing" until the gate opens and then still delivers a valid PDF.
        // The job therefore ends as "cancelled" because of the request, not because its conversion
        // failed.
        converting.wait();
        const fs::path pdf = output_dir / (input.stem().string() + ".pdf");
        write_file(pdf, pdf_bytes());
        return pdf;
    };
    QueueSession session(options);
    // A .docx upload needs a real Office signature: a ZIP with the parts.
    const std::string docx =
        read_file(fs::path(ORVIK_SOURCE_DIR) / "tests" / "fixtures" / "office" / "letter.docx");
    const std::string job_id = session.submit_file("letter.docx", docx, OFFICE_PRINTER);
    ASSERT_TRUE(converting.wait_for_arrival());
    EXPECT_EQ(session.job(job_id)["status"], "preparing");

    // The conversion is still running, so the cancel can only leave its request behind and answer
    // "preparing". The final state is written after the converter returns.
    const Reply reply = session.control(job_id, "cancel");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["job"]["status"], "preparing");
    converting.open();

    const Json job = session.wait_for_status(job_id, FINAL_OR_PARKED);
    EXPECT_EQ(job["status"], "cancelled");
    EXPECT_EQ(job["error"], "تم إلغاء مهمة الطباعة");
    EXPECT_TRUE(session.printing().documents().empty());
    EXPECT_TRUE(eventually([&] { return !fs::exists(session.spool_dir() / job_id); }));
}

TEST(StatusMachine, CancelWhileSpoolingAbortsTheDocumentAfterThePageBeingDrawn) {
    QueueSession session;
    Gate hold;
    // Sides count from 1. Stopping at the second of four puts the cancel in the middle of the
    // document, with one side done, one being drawn and two to come.
    session.printing().on_start_page([&](const PageEvent& event) {
        if (event.side == 2) {
            hold.wait();
        }
    });
    const std::string job_id = session.submit(session.ready_preparation(4), OFFICE_PRINTER);
    ASSERT_TRUE(hold.wait_for_arrival());

    const Reply reply = session.control(job_id, "cancel");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["job"]["status"], "spooling");
    hold.open();

    const Json job = session.wait_for_status(job_id, FINAL_OR_PARKED);
    EXPECT_EQ(job["status"], "cancelled");
    EXPECT_EQ(job["error"], "تم إلغاء مهمة الطباعة");
    const auto documents = session.printing().documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].end, DocumentEnd::aborted);
    // The side being drawn when the cancel came is still recorded, and sides 3 and 4 never start.
    EXPECT_EQ(documents[0].sides.size(), 2u);
    EXPECT_TRUE(job["document_available"]); // a preparation's file is never removed
}

TEST(StatusMachine, CancelWhileFollowedCancelsTheSpoolerJob) {
    QueueSession session;
    session.printing().update_printer(OFFICE_PRINTER, [](PrinterScript& script) {
        script.new_job_script = {JobStep::with_status(0)}; // printing, for ever
    });
    const std::string job_id = session.submit(session.ready_preparation(), OFFICE_PRINTER);
    Json job = session.wait_for_status(job_id, {"spooling"});
    // "spooling" can be seen before the job has its spooler number, and the lookup is then made
    // with 0. The job is read again until its real number has been asked about at least once. A
    // cancel sent earlier could meet the document still being drawn, which is the case of the test
    // before.
    while (session.printing().job_queries(static_cast<std::uint32_t>(spool_number(job))) == 0) {
        job = session.job(job_id);
    }

    const Reply reply = session.control(job_id, "cancel");
    ASSERT_EQ(reply.status, 200) << reply.body;
    job = session.wait_for_status(job_id, FINAL_OR_PARKED);
    EXPECT_EQ(job["status"], "cancelled");
    // This text differs from the one for a job stopped before its document was complete, because
    // here the document had to be taken out of the Windows queue.
    EXPECT_EQ(job["error"], "تم إلغاء مهمة الطباعة من طابور Windows");
    const auto number = static_cast<std::uint32_t>(spool_number(job));
    EXPECT_GE(session.printing().cancel_requests(number), 1);
    EXPECT_TRUE(session.printing().job_cancelled(number));
}

TEST(StatusMachine, AttentionIsRefreshedOnceTheProblemIsGone) {
    QueueSession session;
    session.printing().update_printer(OFFICE_PRINTER, [](PrinterScript& script) {
        script.new_job_script = {JobStep::with_status(JOB_STATUS_PAPEROUT, "Tray 2 is empty")};
    });
    const std::string job_id = session.submit(session.ready_preparation(), OFFICE_PRINTER);
    Json job = session.wait_for_status(job_id, FINAL_OR_PARKED);
    EXPECT_EQ(job["status"], "attention");
    // The spooler's own status text becomes the job's error. When it gives none, a general message
    // takes its place, as the next test shows.
    EXPECT_EQ(job["error"], "Tray 2 is empty");

    // The document is already with the spooler, so sending it again is refused and the way on from
    // "attention" is a refresh.
    const Reply retry = session.control(job_id, "retry");
    EXPECT_EQ(retry.status, 409);
    EXPECT_EQ(retry.detail(), "لا يمكن إعادة هذه المهمة في حالتها الحالية");

    // The spooler has to report the job printed before the refresh, so that the resumed following
    // finds an end and not the same empty tray.
    session.printing().mark_printed(static_cast<std::uint32_t>(spool_number(job)));
    const Reply refreshed = session.control(job_id, "refresh");
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    EXPECT_EQ(refreshed.json()["job"]["status"], "spooling");
    EXPECT_EQ(refreshed.json()["job"]["error"], nullptr);
    EXPECT_EQ(session.wait_for_status(job_id, FINAL_OR_PARKED)["status"], "printed");
}

TEST(StatusMachine, RefreshWaitsForTheOtherJobOfItsPrinter) {
    QueueSession session;
    session.printing().update_printer(OFFICE_PRINTER, [](PrinterScript& script) {
        script.new_job_script = {JobStep::with_status(JOB_STATUS_PAPEROUT)};
    });
    const std::string parked = session.submit(session.ready_preparation(), OFFICE_PRINTER);
    const Json job = session.wait_for_status(parked, FINAL_OR_PARKED);
    EXPECT_EQ(job["error"], "أبلغت الطابعة عن مشكلة تحتاج تدخلاً");

    Gate hold;
    // The new script serves jobs started from here on. The parked one keeps its paper problem
    // until mark_printed is called for it below.
    session.printing().update_printer(OFFICE_PRINTER, [](PrinterScript& script) {
        script.new_job_script = {JobStep::with_status(JOB_STATUS_PRINTED)};
    });
    session.printing().on_start_page([&](const PageEvent&) { hold.wait(); });
    const std::string busy = session.submit(session.ready_preparation(), OFFICE_PRINTER);
    ASSERT_TRUE(hold.wait_for_arrival());
    const Reply refused = session.control(parked, "refresh");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.detail(), "انتظر انتهاء متابعة الطابعة الحالية");
    // A refused refresh must leave the job parked as it was, so that it can be asked for again
    // once the printer is free.
    EXPECT_EQ(session.job(parked)["status"], "attention");

    hold.open();
    session.wait_for_status(busy, FINAL_OR_PARKED);
    session.printing().mark_printed(static_cast<std::uint32_t>(spool_number(job)));
    // The worker frees the printer just after its last write.
    Reply refreshed = session.control(parked, "refresh");
    // Only a 409 is tried again, for about two seconds (200 tries of 10 ms). Another status goes
    // straight to the assertion below.
    for (int tries = 0; refreshed.status == 409 && tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        refreshed = session.control(parked, "refresh");
    }
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    EXPECT_EQ(session.wait_for_status(parked, FINAL_OR_PARKED)["status"], "printed");
}

TEST(StatusMachine, UnconfirmedJobsAreSubmittedAndOnlyNumberedOnesRefresh) {
    QueueSession session(QueueOptions{.spool_timeout = 1.0});
    // A paused job neither ends nor reports a problem, so following it can only run into the
    // timeout set above, which parks the job as "submitted".
    session.printing().update_printer(OFFICE_PRINTER, [](PrinterScript& script) {
        script.new_job_script = {JobStep::with_status(platform::JOB_STATUS_PAUSED)};
    });
    const std::string timed_out = session.submit(session.ready_preparation(), OFFICE_PRINTER);
    Json job = session.wait_for_status(timed_out, FINAL_OR_PARKED);
    EXPECT_EQ(job["status"], "submitted");
    EXPECT_EQ(job["error"],
              "تم إرسال الملف؛ انتهت مهلة المتابعة. راجع طابور الطابعة قبل إعادة الطباعة");

    // The timed-out job kept its spooler number, so a refresh can take up the following where it
    // stopped.
    session.printing().mark_printed(static_cast<std::uint32_t>(spool_number(job)));
    ASSERT_EQ(session.control(timed_out, "refresh").status, 200);
    EXPECT_EQ(session.wait_for_status(timed_out, FINAL_OR_PARKED)["status"], "printed");

    session.printing().update_printer(LABEL_PRINTER,
                                      [](PrinterScript& script) { script.start_doc_job = 0; });
    const std::string unnumbered = session.submit(session.ready_preparation(), LABEL_PRINTER);
    job = session.wait_for_status(unnumbered, FINAL_OR_PARKED);
    EXPECT_EQ(job["status"], "submitted");
    // The field is read directly because 0 and null differ here: 0 says the document was sent but
    // cannot be followed, while null is what a queued job shows.
    EXPECT_EQ(job["spool_job_id"], 0);
    EXPECT_EQ(job["error"],
              "اترسل الملف إلى Windows، لكن رقم المتابعة غير متاح؛ راجع الطابور قبل إعادة الطباعة");
    const Reply refused = session.control(unnumbered, "refresh");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.detail(), "لا توجد متابعة متاحة لهذه المهمة");

    // A parked job is cancelled at once, without a word to the spooler.
    const Reply cancelled = session.control(unnumbered, "cancel");
    EXPECT_EQ(cancelled.json()["job"]["status"], "cancelled");
    // The count covers the whole session, so it also shows that the timeout of the first job sent
    // no command to the spooler.
    EXPECT_EQ(session.printing().calls("SetJob"), 0);
}

TEST(StatusMachine, UnprintableUploadsFailWithTheirReason) {
    QueueSession session;
    // The driver's answer is forced to one-sided whatever was asked for, so the two-sided request
    // below comes back unmet. The job has to fail rather than print on one side only.
    session.printing().update_printer(OFFICE_PRINTER, [](PrinterScript& script) {
        script.driver_merge = [](platform::DEVMODE& devmode) {
            devmode.dmDuplex = platform::DMDUP_SIMPLEX; // the driver drops duplex
        };
    });
    const std::string job_id = session.submit_file("a.pdf", pdf_bytes(), OFFICE_PRINTER,
                                                   Json{{"sides_mode", "two_sides_long"}});
    const Json job = session.wait_for_status(job_id, FINAL_OR_PARKED);
    EXPECT_EQ(job["status"], "failed");
    EXPECT_EQ(job["error"], "تعريف الطابعة لم يقبل إعدادات الورق أو اللون أو الوجهين المطلوبة");
    EXPECT_TRUE(job["source_available"]); // kept for a retry
    // The folder stays after a failure, whereas a printed or cancelled upload loses it.
    EXPECT_TRUE(fs::is_directory(session.spool_dir() / job_id));
    // Not even an aborted document is recorded, so the settings are refused before the spooler is
    // given one.
    EXPECT_TRUE(session.printing().documents().empty());
}

} // namespace
} // namespace orvik::testing
