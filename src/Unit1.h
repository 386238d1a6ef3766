#pragma once

#include <QList>
#include <QVector>
#include <QWidget>
#include <memory>

#include "RunRecord.h"
#include "platform/Thread.h"
#include "ui_Form1.h"

class T1;
class TSkinData;
class TOpenDialog;
class TResultCommands;

// Set once the current run has completed or been stopped; while set, an
// ending worker dispatches nothing.
extern bool RunOver;
// One slot per concurrent worker, holding the worker last dispatched there.
extern QVector<T1*> Workers;
// The tag that every web link carries.
extern QString LinkTag;

// The main window.
class TForm1 : public QWidget, public Ui::Form1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Index of the next domain line to dispatch in the current run.
    qint32 KestaIndex = 0;
    // The running workers of the current run; absent outside a run.
    std::unique_ptr<QList<TThread*>> Kestalist;

    // The current run's number (0 before the first) and its record, kept
    // until the next 开始.
    quint32 RunNumber = 0;
    RunRecord Record;

    TSkinData* SkinData1;
    TOpenDialog* OpenDialog1;
    TResultCommands* ResultCommands1;

    void FormCreate(QObject* Sender);
    void Memo_UrlListChange(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void Label1Click(QObject* Sender);
    void Label7Click(QObject* Sender);

    // The end handler of every worker.
    void KestaRun(TThread* Sender);
    // Ends the current run early.
    void KestaExit();
    // A worker's request has returned: advance the bar, show the count text.
    void KestaLookupDone();
    // A worker of run `run` has read its line / got its answer: into the
    // record when that run is the current one.
    void KestaLineRead(quint32 run, qint32 entry, const QString& domain);
    void KestaRecordOutcome(quint32 run, qint32 entry, const Kesta::Result& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    T1* KestaDispatch();
    void OpenLink(const QString& host, const QString& pathAndQuery);
    void BindEvents();
};

extern TForm1* Form1;
