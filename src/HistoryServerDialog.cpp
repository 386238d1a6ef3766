/*
 * Lets the user pick a local history file or a PostgreSQL server, and try the server's address
 * first. TestClick starts a thread and a 50 ms timer; TakeAnswer, run by that timer, collects the
 * text, joins the thread and shows the result. A joinable thread marks a check in flight: it
 * blocks a second test and keeps the test button disabled. Accepting does not depend on a test.
 */
#include "HistoryServerDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>
#include <optional>
#include <thread>

#include "core/HistoryServer.h"

// The check in flight. Its thread leaves the answer here under the lock and
// touches nothing else; the dialog looks for it a few times a second (no
// call crosses between the threads) and joins the thread, at the latest
// when it closes.
struct HistoryServerDialog::Check {
    std::thread thread;
    std::mutex mutex;
    std::optional<QString> answer;
    QTimer* look = nullptr;
};

HistoryServerDialog::HistoryServerDialog(QWidget* parent, const HistoryLocation& location)
    : QDialog(parent), check_(std::make_shared<Check>()) {
    setWindowTitle(QStringLiteral("历史数据库"));
    FileButton = new QRadioButton(QStringLiteral("本机文件"), this);
    ServerButton = new QRadioButton(QStringLiteral("PostgreSQL 服务器"), this);
    UriEdit = new QLineEdit(location.serverUri, this);
    UriEdit->setPlaceholderText(QStringLiteral("postgresql://用户@主机:5432/数据库"));
    UriEdit->setAccessibleName(QStringLiteral("服务器地址"));
    TestButton = new QPushButton(QStringLiteral("测试连接"), this);
    ResultLabel = new QLabel(this);
    ResultLabel->setWordWrap(true);
    auto* note = new QLabel(
        QStringLiteral("密码写在 ~/.pgpass 或 PGPASSWORD 中, 不写在地址里; 重新启动后生效"), this);
    note->setStyleSheet(QStringLiteral("color: gray;"));
    note->setWordWrap(true);
    (location.onServer ? ServerButton : FileButton)->setChecked(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FileButton);
    layout->addWidget(ServerButton);
    auto* row = new QHBoxLayout;
    row->addWidget(UriEdit, 1);
    row->addWidget(TestButton);
    layout->addLayout(row);
    layout->addWidget(ResultLabel);
    layout->addWidget(note);
    layout->addWidget(buttons);
    resize(460, sizeHint().height());

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(TestButton, &QPushButton::clicked, this, &HistoryServerDialog::TestClick);
    check_->look = new QTimer(this);
    check_->look->setInterval(50);
    connect(check_->look, &QTimer::timeout, this, &HistoryServerDialog::TakeAnswer);
    connect(ServerButton, &QRadioButton::toggled, this, &HistoryServerDialog::UpdateEnabled);
    connect(UriEdit, &QLineEdit::textChanged, this, [this] {
        ResultLabel->clear();
        UpdateEnabled();
    });
    // The initial choice was checked before the signals were connected, so the first enabled state
    // has to be set here.
    UpdateEnabled();
}

HistoryServerDialog::~HistoryServerDialog() {
    // Destroying a joinable std::thread ends the program, so a check still running is waited for;
    // closing can take as long as the connection attempt.
    if (check_->thread.joinable()) check_->thread.join();
}

HistoryLocation HistoryServerDialog::Chosen() const {
    // The address goes back even when the local file is chosen.
    return HistoryLocation{ServerButton->isChecked(), UriEdit->text().trimmed()};
}

void HistoryServerDialog::UpdateEnabled() {
    UriEdit->setEnabled(ServerButton->isChecked());
    TestButton->setEnabled(ServerButton->isChecked() && !UriEdit->text().trimmed().isEmpty() &&
                           !check_->thread.joinable());
}

void HistoryServerDialog::TestClick() {
    if (check_->thread.joinable()) return;
    ResultLabel->setText(QStringLiteral("正在连接..."));
    const QString uri = UriEdit->text().trimmed();
    // The thread shares ownership of the Check and has its own copy of the address, so it reads no
    // widget.
    check_->thread = std::thread([check = check_, uri] {
        // The slow call comes before the lock, so TakeAnswer never waits on it.
        QString text = HistoryServer::Text(HistoryServer::Test(uri));
        std::lock_guard lock(check->mutex);
        check->answer = std::move(text);
    });
    check_->look->start();
    UpdateEnabled();
}

void HistoryServerDialog::TakeAnswer() {
    std::optional<QString> answer;
    {
        std::lock_guard lock(check_->mutex);
        // Swapping empties the shared slot, so an answer is taken once and the next check starts
        // without one.
        answer.swap(check_->answer);
    }
    if (!answer) return;
    check_->look->stop();
    // Storing the answer is the thread's last step, so this join is brief. It must precede
    // UpdateEnabled, which would otherwise find the thread joinable and leave the button disabled.
    check_->thread.join();
    ResultLabel->setText(*answer);
    UpdateEnabled();
}

std::optional<HistoryLocation> HistoryServerDialog::Edit(QWidget* parent,
                                                         const HistoryLocation& location) {
    HistoryServerDialog dialog(parent, location);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Chosen();
}
