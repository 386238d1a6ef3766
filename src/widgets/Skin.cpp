#include "widgets/Skin.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QWidget>

#include "widgets/Memo.h"

static void LoadResources() {
    Q_INIT_RESOURCE(Kesta);
}

namespace {

const char* const kSkinProperty = "skin";

bool IsSkinnedControl(const QWidget* w) {
    // Buttons of every sort (the check box and radio button are buttons too).
    if (w->inherits("QAbstractButton")) return true;
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const TMemo*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
        qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
        qobject_cast<const QComboBox*>(w)) {
        return true;
    }
    if (qobject_cast<const QProgressBar*>(w) || qobject_cast<const QScrollBar*>(w) ||
        qobject_cast<const QSlider*>(w) || qobject_cast<const QGroupBox*>(w) ||
        qobject_cast<const QStatusBar*>(w) || qobject_cast<const QTabBar*>(w) ||
        qobject_cast<const QTabWidget*>(w) || qobject_cast<const QMenu*>(w) ||
        qobject_cast<const QMenuBar*>(w) || qobject_cast<const QToolBar*>(w)) {
        return true;
    }
    // A status bar's panels.
    return qobject_cast<const QLabel*>(w) && qobject_cast<const QStatusBar*>(w->parentWidget());
}

void Repolish(QWidget* w) {
    // Unpolishing sets on the widget, as its own, the font the style sheet
    // saved when it first polished it, which may be older than the one it
    // inherits now; dropping the saved copy keeps the font it has.
    w->setProperty("_q_styleSheetWidgetFont", QVariant());
    QStyle* style = w->style();
    style->unpolish(w);
    style->polish(w);
    w->update();
}

// Brings the "skin" property of `w` in line with what it should be. Returns
// whether it changed.
bool Mark(QWidget* w) {
    const QString kind = TSkinData::SkinKind(w);
    const QVariant current = w->property(kSkinProperty);
    if (current.isValid() ? current.toString() == kind : kind.isEmpty()) return false;
    w->setProperty(kSkinProperty, kind.isEmpty() ? QVariant() : QVariant(kind));
    return true;
}

// Under a style sheet, a widget made without a parent and placed later (as
// a tab page is) keeps the application font instead of its new parent's, and
// so does everything on it: the window's fixed pixel font would be lost.
// Such a widget is given its parent's font before it is polished.
void KeepParentFont(QWidget* w) {
    if (w->isWindow() || w->testAttribute(Qt::WA_SetFont) || !w->parentWidget()) return;
    const QFont inherited = w->parentWidget()->font();
    if (w->font() != inherited) w->setFont(inherited);
}

}  // namespace

TSkinData::TSkinData(QObject* parent) : QObject(parent) {
    LoadResources();
    QFile sheet(QStringLiteral(":/skin/skin.qss"));
    if (!sheet.open(QIODevice::ReadOnly)) return;
    qApp->installEventFilter(this);
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // Whatever was already polished before the skin came.
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->testAttribute(Qt::WA_WState_Polished) && Mark(w)) Repolish(w);
    }
    active_ = true;
}

TSkinData::~TSkinData() = default;

QString TSkinData::SkinKind(const QWidget* w) {
    if (w->property("Tag").toInt() == kUnskinnedTag) return {};
    if (IsSkinnedControl(w)) return QStringLiteral("control");
    if (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog)
        return QStringLiteral("window");
    return {};
}

bool TSkinData::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Polish && watched->isWidgetType()) {
        // Application filters see the event before the widget, whose own
        // handling of it is what polishes it: the mark is in place for that.
        KeepParentFont(static_cast<QWidget*>(watched));
        Mark(static_cast<QWidget*>(watched));
    } else if (event->type() == QEvent::DynamicPropertyChange && watched->isWidgetType() &&
               static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "Tag") {
        auto* w = static_cast<QWidget*>(watched);
        if (w->testAttribute(Qt::WA_WState_Polished) && Mark(w)) Repolish(w);
    }
    return QObject::eventFilter(watched, event);
}
