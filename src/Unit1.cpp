#include "Unit1.h"

#include <QDateTime>
#include <QTimer>

#include "DispatchRetry.h"
#include "ResultCommands.h"
#include "RunLimits.h"
#include "SettingsPage.h"
#include "Unit2.h"
#include "core/AnswerHistory.h"
#include "core/IntParse.h"
#include "core/JournalRun.h"
#include "core/Lookup.h"
#include "core/ProcessLimits.h"
#include "core/RunJournal.h"
#include "core/RunSettings.h"
#include "core/Sites.h"
#include "core/TextImport.h"
#include "widgets/Dialogs.h"
#include "widgets/LabelClick.h"
#include "widgets/OpenDialog.h"
#include "widgets/PaintPacer.h"
#include "widgets/PassTexts.h"
#include "widgets/Shell.h"
#include "widgets/Skin.h"
#include "widgets/WindowLook.h"

TForm1* Form1 = nullptr;
bool RunOver = false;
QVector<T1*> Workers;
QString LinkTag;

namespace {

const QString kNeedInput = QStringLiteral("请输入查询内容,线程不能为空...");
const QString kNeedPositiveCount = QStringLiteral("线程数必须是大于0的整数");
const QString kRunning = QStringLiteral("正在查询...");
// Room per result line beyond its domain: a filing text such as
// "京ICP备12345678号-1" is under 20 characters; more is only address space.
constexpr qsizetype kResultExtraChars = 32;
const QString kJournalFailed = QStringLiteral("无法记录进度,不能续查");
const QString kLastRunUnfinished = QStringLiteral("上次查询未完成");
const QString kCannotResume = QStringLiteral("上次查询无法续查");
const QString kReadingHistory = QStringLiteral("正在读取查询历史");
const QString kHistoryOff = QStringLiteral("查询历史不可用: ");

QString CountText(qint32 n) {
    return QStringLiteral("已经查询完") + QString::number(n) + QStringLiteral("个网址");
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    ::Form1 = this;
    // The skin is in place before the layout is read, so every control is
    // built in its skinned look.
    SkinData1 = new TSkinData(this);
    QFont base(QStringLiteral("宋体"));
    base.setPixelSize(15);
    WindowLook::SetFontAndInk(this, base);
    setupUi(this);
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->Filter = QStringLiteral("查询文件(*.txt)|*.txt");
    OpenDialog1->FileName = QStringLiteral("*.txt");
    control_ = std::make_unique<RunControl>(Record);
    ResultCommands1 = new TResultCommands(this, Memo_UrlList, Memo_Log, *control_,
                                          [this] { return Kestalist != nullptr; });
    connect(ResultCommands1, &TResultCommands::Done, this,
            [this](const QString& text) { ShowPanel(0, text); });
    ResultCommands1->ContinueRun = [this](RunRecord::Ask which) { KestaContinue(which); };

    setWindowIcon(QIcon(QStringLiteral(":/icons/domvela.svg")));
    WindowLook::FixAndCentre(this);
    new TPaintPacer(this);
    passTexts_ = new TPassTexts(GroupBox2, StatusBar1, this);

    WindowLook::SetPixelSize({Label2, Button2, Label3, Button3}, 12);
    WindowLook::SetPixelSize({Label1}, 13);
    Label1->setStyleSheet(QStringLiteral("color: red;"));

    const QString makerLine = Sites::kMakerName + u' ' + Sites::kMakerHost;
    Label5->setText(makerLine);
    Label1->setText(makerLine);
    Label6->setText(Sites::kContactEmail);
    GroupBox2->setTitle(QStringLiteral("查询结果由 ") + Kesta::ServiceHost() +
                        QStringLiteral(" 提供"));
    // The Song face here and the texts set above may be wider or taller than
    // the laid-out boxes (no polishing yet: the skin does that when shown).
    WindowLook::FitLabels(this, base);

    // The results group's caption changes with every lookup. At a fixed size
    // a new caption only repaints it, instead of also asking its page to lay
    // itself out again (the window is of fixed size, so nothing else moves).
    GroupBox2->setFixedSize(GroupBox2->size());

    Memo_Log->setUndoRedoEnabled(false);
    dispatchRetry_ = new TDispatchRetry(this, [this] { KestaRetry(); });
    waitTimer_ = new QTimer(this);
    waitTimer_->setSingleShot(true);
    // Precise: a coarse timer may wake before the pace allows a start.
    waitTimer_->setTimerType(Qt::PreciseTimer);
    connect(waitTimer_, &QTimer::timeout, this, &TForm1::KestaRetry);
    runClock_.start();
    connect(control_.get(), &RunControl::HistoryFound, this, &TForm1::HistoryFound);
    // Said once per run, after what 开始 shows; the run goes on without it.
    // The journal lives no longer than the control, so `this` is alive.
    control_->KeepJournal(RunJournal::DefaultFolder(), [this](const QString&) {
        control_->Post([this] { ShowPanel(0, kJournalFailed); });
    });
    settingsPage_ = new TSettingsPage(*this, this);
    history_ = std::make_unique<AnswerHistory>(TSettingsPage::SavedLocation().Location());
    control_->SetHistory(history_.get());
    // Said once for the session, whatever the run does; the run goes on
    // without the history. The history lives no longer than this window.
    history_->SetFailureHandler([this](const QString& reason) {
        control_->Post([this, reason] {
            const QString text = kHistoryOff + reason;
            ShowPanel(0, text);
            StatusBar1->Panel(0)->setToolTip(text);
        });
    });
    settingsPage_->Load(*history_, *control_, [this](const QString& text) { ShowPanel(0, text); });

    BindEvents();
    RunHandler([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    // A search, a count or a clear still going, and the history's own
    // threads, end before what they report through.
    control_->StopWork();
    history_.reset();
    control_.reset();
    if (::Form1 == this) ::Form1 = nullptr;
}

// ---- The run's journal ---------------------------------------------------

void TForm1::RestoreLastRun() {
    auto run = std::make_unique<JournalRun>(JournalRun::LoadLast(RunJournal::DefaultFolder()));
    if (run->Status() == JournalRun::State::None) return;
    if (run->Status() == JournalRun::State::CannotResume) {
        ShowPanel(0, kCannotResume);
        return;
    }
    Memo_UrlList->setPlainText(run->ListText());
    const TextLines& list = Memo_UrlList->Lines();
    // A run this version can only show is shown all the same.
    ShowPanel(0, run->CanResume() ? kLastRunUnfinished : kCannotResume);
    QString results;
    const int withOutcome =
        control_->Restore(std::move(run), list, [&results](const JournalEntry& e) {
            if (const std::optional<QString> line = Kesta::ResultLine(e.domain, e.result)) {
                results += *line;
                results += u'\n';
            }
        });
    Memo_Log->setPlainText(results);
    control_->NewRecord(settingsPage_->History().keep, list, true);
    ProgressBar1->setMinimum(0);
    ProgressBar1->setMaximum(list.Count());
    ProgressBar1->setValue(withOutcome);
    // No worker of an earlier run belongs to the restored record.
    recordFirstRun_ = KestaRunNumber + 1;
}

void TForm1::BindEvents() {
    const auto bind = [this](QPushButton* button, void (TForm1::*handler)(QObject*)) {
        connect(button, &QPushButton::clicked, this,
                [this, button, handler] { RunHandler([&] { (this->*handler)(button); }); });
    };
    bind(Button1, &TForm1::Button1Click);
    bind(Button2, &TForm1::Button2Click);
    bind(Button3, &TForm1::Button3Click);
    bind(Button4, &TForm1::Button4Click);
    bind(Button5, &TForm1::Button5Click);
    bind(Button6, &TForm1::Button6Click);
    bind(Button7, &TForm1::Button7Click);
    bind(Button8, &TForm1::Button8Click);
    connect(Memo_UrlList, &TMemo::textChanged, this,
            [this] { RunHandler([this] { Memo_UrlListChange(Memo_UrlList); }); });
    connect(StatusBar1, &TStatusBar::NoteClicked, this,
            [this] { RunHandler([this] { ResultCommands1->OpenChanged(); }); });
    OnLabelClick(Label1, [this] { RunHandler([this] { Label1Click(Label1); }); });
    OnLabelClick(Label7, [this] { RunHandler([this] { Label7Click(Label7); }); });
}

void TForm1::FormCreate(QObject*) {
    LinkTag = QStringLiteral("ICP");
    setWindowTitle(windowTitle() + Edit_SoftVer->text());
}

void TForm1::Memo_UrlListChange(QObject*) {
    GroupBox1->setTitle(QStringLiteral("共查询") + QString::number(Memo_UrlList->LineCount()) +
                        QStringLiteral("网址"));
}

// ---- The batch run -------------------------------------------------------

RunSettings TForm1::CurrentSettings() const {
    return settingsPage_->Run();
}

std::optional<qint32> TForm1::KestaThreadCount(int lines) {
    // Text that is no number throws here, for the general error box; a count
    // of 0 would never complete and a negative one cannot be served.
    const qint32 wanted = StrToInt(XianCheng->text());
    if (wanted <= 0) {
        ShowMessage(kNeedPositiveCount);
        return std::nullopt;
    }
    const int maxCount = ProcessLimits::MaxConcurrentLookups();
    if (std::min(wanted, lines) > maxCount) {
        ShowMessage(QStringLiteral("线程数不能大于%1").arg(maxCount));
        return std::nullopt;
    }
    return wanted;
}

bool TForm1::KestaStartOver() {
    const int toAsk = Record.ToAskCount();
    if (toAsk == 0) return true;
    const int choice = AskQuestion(
        QStringLiteral("上次查询未完成,还有%1个网址要查询。\n继续上次的查询,还是重新开始?")
            .arg(toAsk),
        {QStringLiteral("继续查询"), QStringLiteral("重新开始"), QStringLiteral("取消")});
    if (choice == 0) KestaContinue();
    return choice == 1;
}

void TForm1::Button3Click(QObject*) {
    // A restored run is lost at a new start: not without the user's word.
    if (control_->HasRestored() && !KestaStartOver()) return;
    if (Memo_UrlList->IsEmpty() || XianCheng->text().isEmpty()) {
        ShowMessage(kNeedInput);
        return;
    }
    const int lineCount = Memo_UrlList->LineCount();
    // Every count is checked before anything changes, so that a refused one
    // leaves the last run's results and record as they were.
    const std::optional<qint32> wanted = KestaThreadCount(lineCount);
    if (!wanted) return;

    Memo_Log->Clear();
    // A result line is its domain and a filing text or "  未备案".
    Memo_Log->Reserve(Memo_UrlList->TextLength() + qsizetype(lineCount) * kResultExtraChars,
                      lineCount);
    Record.Start(Memo_UrlList->Lines());
    ResultCommands1->RecordChanged(-1);
    continuing_ = false;
    continueWhich_ = RunRecord::Ask::WorthAsking;
    control_->BeginJournal(Memo_UrlList->Lines().Text(), CurrentSettings());
    KestaBegin(lineCount, *wanted);
}

void TForm1::KestaContinue(RunRecord::Ask which) {
    if (Kestalist) return;  // a menu opened before the run began may still offer it
    const int lines = Record.ToAskCount(which);
    if (lines == 0) return;
    if (XianCheng->text().isEmpty()) {
        ShowMessage(kNeedInput);
        return;
    }
    const std::optional<qint32> wanted = KestaThreadCount(lines);
    if (!wanted) return;

    continuing_ = true;
    continueWhich_ = which;
    // The lines without an answer go on in the journal of the run shown, the
    // restored one or this window's own.
    control_->ContinueJournal(CurrentSettings());
    KestaBegin(lines, *wanted);
}

void TForm1::KestaBegin(int lines, qint32 workerCount) {
    RunOver = false;
    KestaShowChanges();
    doneAtBegin_ = continuing_ ? Record.Count() - lines : 0;
    ProgressBar1->setMinimum(0);
    ProgressBar1->setMaximum(doneAtBegin_ + lines);
    ProgressBar1->SetStep(1);
    ProgressBar1->setValue(doneAtBegin_);

    Kestalist = std::make_unique<QList<TThread*>>();
    KestaIndex = 0;
    ++KestaRunNumber;
    if (!continuing_) recordFirstRun_ = KestaRunNumber;
    dispatchRetry_->Stop();
    waitTimer_->stop();
    waitShown_ = false;

    // As many slots as the run keeps workers running.
    Workers.resize(std::min(workerCount, lines));
    const RunSettings settings = CurrentSettings();
    // 开始 asks the list's lines in order, lines added during the run too.
    std::function<int()> listLines;
    if (!continuing_) listLines = [this] { return Memo_UrlList->LineCount(); };
    Plan().Begin(settings, settings.autoPace, int(Workers.size()), lines, std::move(listLines), {},
                 continueWhich_);
    KestaStartPace(settings);
    if (KestaBeginHistory()) {
        // 结束 meanwhile says the count, as after any wait.
        waitingForHistory_ = true;
        waitShown_ = true;
        ShowPanel(0, kReadingHistory);
        return;
    }
    KestaFill(0);
    if (!RunOver && !waitShown_) ShowPanel(0, kRunning);
    // Every line may have been answered from the history.
    KestaCompleteIfDone();
}

T1* TForm1::KestaDispatch(const RunPlan::Step& step) {
    const auto onEnd = [this](TThread* sender) { KestaRun(sender); };
    // A retry, and a line in 继续查询, is asked for the domain as it was
    // read before, whatever the list holds now.
    if (step.retry || continuing_) {
        T1* worker = T1::Create(Memo_UrlList, Memo_Log, step.entry, onEnd, KestaRunNumber,
                                step.entry, Record.Domain(step.entry));
        worker->TmpProbe = step.probe;
        return worker;
    }
    // The entry is made once the worker exists (the plan's Started): a worker
    // reports only through this thread, so nothing can reach the entry
    // before it is there.
    const qint32 entry = step.entry;
    T1* worker = T1::Create(Memo_UrlList, Memo_Log, KestaIndex, onEnd, KestaRunNumber, entry);
    // A line added or changed during the run: a restore knows it only so.
    if (Journal() && Journal()->IsOpen())
        control_->Dispatched(entry, Memo_UrlList->Line(KestaIndex));
    return worker;
}

bool TForm1::KestaDispatchNext(qsizetype slot, const RunPlan::Step& step) {
    T1* worker = nullptr;
    try {
        worker = KestaDispatch(step);
    } catch (const std::exception& e) {
        KestaDispatchFailed(QString::fromUtf8(e.what()));
        return false;
    }
    dispatchRetry_->Made();
    if (slot < Workers.size()) Workers[slot] = worker;
    Kestalist->append(worker);
    if (!step.retry) ++KestaIndex;
    return true;
}

bool TForm1::KestaFill(qsizetype firstSlot) {
    qsizetype slot = firstSlot;
    const RunControl::Fill fill = control_->FillSlots(
        [this] { return KestaNowMs(); },
        [this] { return Kestalist && Kestalist->size() < Workers.size(); },
        [this, &slot](const RunPlan::Step& step) {
            if (!KestaDispatchNext(slot, step)) return false;
            slot = Kestalist->size();
            return true;
        },
        [this](int entry, const Kesta::Result& result) { KestaReused(entry, result); });
    if (fill.passSpent) control_->FillLater(this, [this] { KestaRetry(); });
    if (fill.reused > 0) {
        KestaShowDispatched();
        ShowPanel(1, CountText(doneAtBegin_ + KestaIndex));
    }
    if (fill.started > 0) waitShown_ = false;
    if (fill.wait && Kestalist && !RunOver) KestaArmWait(*fill.wait);
    return fill.started > 0;
}

void TForm1::KestaArmWait(const RunPlan::Step& wait) {
    const qint64 waitMs = control_->WakeInMs(wait, KestaNowMs());
    waitTimer_->start(int(std::clamp<qint64>(waitMs, 1, RunSchedule::kMaxWaitMs)));
    waitShown_ = true;
    const qint64 now = KestaNowMs();
    QLabel* panel = StatusBar1->Panel(0);
    // The whole of what the pace does is always in the panel's tip.
    panel->setToolTip(Plan().PaceStatus(now));
    ShowPanel(0, control_->WaitStatus(wait, now, [panel](const QString& text) {
        return panel->fontMetrics().horizontalAdvance(text) <= panel->contentsRect().width();
    }));
}

// The line stays pending (TDispatchRetry) until no thread could be made for
// too long.
void TForm1::KestaDispatchFailed(const QString& reason) {
    if (!dispatchRetry_->Failed()) return;
    KestaEndRun();
    ShowPanel(0, QStringLiteral("查询中止"));
    // Shown once the current handler is done: an ending worker is waiting on it.
    QTimer::singleShot(0, this, [reason] { ShowErrorBox(reason); });
}

// However a run ends: no worker is waited for, no wait or retry is left.
void TForm1::KestaEndRun() {
    dispatchRetry_->Stop();
    waitTimer_->stop();
    Plan().Stop();
    waitingForHistory_ = false;
    StatusBar1->Panel(0)->setToolTip({});
    if (Kestalist) control_->RememberPace(KestaNowMs(), QDateTime::currentSecsSinceEpoch());
    Kestalist.reset();
    RunOver = true;
    // Set as each line is sent, it would miss the answers that came after.
    KestaShowCaption();
    KestaShowChanges();
}

void TForm1::KestaShowChanges() {
    // Known once the run has ended and its previous answers were found.
    const int changed = RunOver ? control_->ChangedCount() : 0;
    StatusBar1->SetNote(changed > 0 ? QStringLiteral("%1个网址备案有变化").arg(changed)
                                    : QString());
}

void TForm1::KestaRetry() {
    if (RunOver || !Kestalist || waitingForHistory_) return;
    if (KestaFill(Kestalist->size())) KestaShowDispatched();
    KestaCompleteIfDone();
}

void TForm1::KestaShowCaption() {
    ShowCaption(QStringLiteral("得到") + QString::number(Memo_Log->LineCount()) +
                QStringLiteral("个有排名网址"));
}

void TForm1::KestaShowDispatched() {
    KestaShowCaption();
    if (!waitShown_) ShowPanel(0, CountText(doneAtBegin_ + KestaIndex));
}

void TForm1::KestaCompleteIfDone() {
    if (!Kestalist || !Kestalist->isEmpty() ||
        Plan().Next(KestaNowMs()).kind != RunPlan::Kind::Complete)
        return;
    // A run that gave up leaves its journal to 继续查询, as 结束 does.
    control_->Completed();
    KestaEndRun();
    waitShown_ = false;
    ShowPanel(0, Plan().GaveUp() ? PaceText::GaveUp(runGiveUpMin_) : QStringLiteral("查询完成"));
}

void TForm1::ShowCaption(const QString& text) {
    passTexts_->Caption(text);
}

void TForm1::ShowPanel(int index, const QString& text) {
    passTexts_->Panel(index, text);
}

void TForm1::KestaRun(TThread* Sender) {
    // Runs on behalf of an ending worker: nothing may escape from here.
    try {
        if (RunOver) return;
        if (!Kestalist) return;
        const qsizetype p = Kestalist->indexOf(Sender);
        if (p < 0) return;
        Kestalist->removeAt(p);
        // A worker that ended without reporting (stopped before it asked)
        // is out no longer; one that reported was taken already.
        Plan().Dropped(static_cast<T1*>(Sender)->TmpEntry);

        if (KestaFill(p)) {
            KestaShowDispatched();
            return;
        }
        // If workers are still running, the last of them completes the run.
        KestaCompleteIfDone();
    } catch (...) {
    }
}

void TForm1::KestaExit() {
    try {
        if (!Kestalist) return;
        for (TThread* worker : *Kestalist) worker->Terminate();
        KestaEndRun();
        // A wait shown would claim the run still goes.
        if (std::exchange(waitShown_, false)) ShowPanel(0, CountText(doneAtBegin_ + KestaIndex));
    } catch (...) {
    }
}

void TForm1::KestaLookupDone(qint32 run, qint32 entry, const QString& domain,
                             const Kesta::Result& result, bool probe) {
    // A line to be asked again has no outcome yet: the bar counts lines.
    // A worker of a run before the last 开始 still reports its line, but the
    // record is the new run's alone. One stopped by 结束 before a 继续查询
    // of the same record still brings its line's outcome (继续查询 left that
    // line to it); the bar and the retries are the current run's.
    const bool recorded = run >= recordFirstRun_ && !probe;
    const RunPlan::Verdict verdict =
        control_->Took(entry, domain, result, KestaNowMs(), run == KestaRunNumber, recorded);
    if (probe) return;
    if (recorded) ResultCommands1->RecordChanged(entry);
    // A retried or refused line does not step the bar.
    if (verdict.done) ProgressBar1->StepIt();
    ShowPanel(1, CountText(doneAtBegin_ + KestaIndex));
}

// ---- The history of answers ---------------------------------------------

void TForm1::HistoryFound() {
    if (RunOver) KestaShowChanges();
    if (!waitingForHistory_) return;
    waitingForHistory_ = false;
    if (RunOver || !Kestalist) return;
    waitShown_ = false;
    KestaFill(0);
    // A history that failed just now says so instead.
    if (!RunOver && !waitShown_ && !history_->Failed()) ShowPanel(0, kRunning);
    KestaCompleteIfDone();
}

bool TForm1::KestaBeginHistory() {
    const HistorySettings settings = settingsPage_->History();
    // 继续查询 goes on with what its record's 开始 (or restore) found.
    if (!continuing_) {
        history_->SetKeepDays(settings.keepDays);
        control_->NewRecord(settings.keep, Memo_UrlList->Lines());
    }
    return control_->BeginRunHistory(settings.keep ? settings.reuseDays : 0,
                                     QDateTime::currentSecsSinceEpoch());
}

void TForm1::KestaReused(int entry, const Kesta::Result& result) {
    if (const std::optional<QString> line = Kesta::ResultLine(Record.Domain(entry), result))
        Memo_Log->AddLine(*line);
    ResultCommands1->RecordChanged(entry);
    ProgressBar1->StepIt();
    ++KestaIndex;
}

void TForm1::FlushHistory() {
    // A search still going ends first: the process leaves no thread behind.
    control_->FinishHistory();
    history_->Flush();
}

void TForm1::Button4Click(QObject*) {
    KestaExit();
}

// ---- Commands ------------------------------------------------------------

void TForm1::Button1Click(QObject*) {
    Memo_Log->Clear();
}

void TForm1::Button2Click(QObject*) {
    if (!OpenDialog1->Execute(this)) return;
    Edit3->setText(OpenDialog1->FileName);
    const QString text = ReadTextFile(OpenDialog1->FileName);
    // The list's length is known without building its text, and most imports
    // change it; the whole text is compared only when the lengths agree.
    const bool same =
        Memo_UrlList->TextLength() == text.size() && Memo_UrlList->toPlainText() == text;
    if (!same) Memo_UrlList->setPlainText(text);
}

void TForm1::Button5Click(QObject*) {
    close();
}

// A link is the host's page, the link tag and the version, with nothing between.
void TForm1::OpenLink(const QString& host, const QString& pathAndQuery) {
    OpenUrl(QStringLiteral("http://") + host + pathAndQuery + LinkTag + Edit_SoftVer->text());
}

void TForm1::Button6Click(QObject*) {
    OpenLink(Sites::kMakerHost, QStringLiteral("/?qq="));
}

void TForm1::Label1Click(QObject* Sender) {
    Button6Click(Sender);
}

void TForm1::Label7Click(QObject*) {
    OpenLink(Sites::kMakerHost, QStringLiteral("/XiaZai/?cls=12&"));
}

void TForm1::Button7Click(QObject*) {
    OpenLink(Sites::kMakerSecondHost, QStringLiteral("/?qq="));
}

void TForm1::Button8Click(QObject*) {
    OpenLink(Sites::kServiceWebHost, QStringLiteral("/?"));
}

// ---- The pace remembered across runs ---------------------------------------

void TForm1::KestaStartPace(const RunSettings& settings) {
    runGiveUpMin_ = settings.giveUpMin;
    if (const int ms = RunLimits::giveUpMs.load(); ms > 0 && settings.giveUpMin > 0)
        Plan().SetGiveUpMs(ms);
    control_->StartPace(settings.autoPace, settingsPage_->History().keep,
                        QDateTime::currentSecsSinceEpoch());
}
