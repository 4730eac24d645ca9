/*
 * Builds the window's controls on Qt widgets, turning Qt events into the signals its handlers
 * connect to. In the list box, edits that alter the number of rows end in Changed, which repairs
 * the index and the scroll range, while selection by mouse, key or code goes through Select, which
 * decides whether Click is raised. The scroll bar counts rows, not pixels, so its value is the top
 * row that painting, hit testing and scrolling share. The smaller controls add signals around the
 * Qt handlers, and several look at the focus reason to tell a real move of the focus from a
 * passing one.
 */
#include "platform/controls.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <stdexcept>

#include "library/song_entry.h"
#include "platform/text.h"

namespace lyrimo {

// ---- ListBox ----------------------------------------------------------------------

ListBox::ListBox(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

// Must run after the row count or row height changes. Narrowing the scroll range also pulls the
// top row back when the rows it showed are gone.
void ListBox::Changed() {
    if (index_ >= Count()) index_ = -1;
    UpdateScrollRange();
    viewport()->update();
}

void ListBox::SetItems(ItemList items) {
    items_ = std::move(items);
    index_ = -1;
    // Changed only clamps the scroll position, so without this a new long list would open where
    // the old one was scrolled to.
    verticalScrollBar()->setValue(0);
    Changed();
}

void ListBox::Add(std::string_view item) {
    items_.push_back(item);
    Changed();
}

void ListBox::Insert(int row, std::string_view item) {
    // A row equal to Count() is allowed and appends.
    if (row < 0 || row > Count()) throw std::out_of_range(ListIndexMessage(row));
    items_.insert(static_cast<std::size_t>(row), item);
    // Keeps the same item current: with row 3 current, inserting at 3 makes it row 4. An index of
    // -1 never shifts, as `row` is at least 0.
    if (index_ >= row) ++index_;
    Changed();
}

void ListBox::Delete(int row) {
    if (row < 0 || row >= Count()) throw std::out_of_range(ListIndexMessage(row));
    items_.erase(static_cast<std::size_t>(row));
    // Deleting the current row leaves none current and raises no Click; deleting row 2 while 5 is
    // current makes it 4.
    if (index_ == row) index_ = -1;
    else if (index_ > row) --index_;
    Changed();
}

void ListBox::Clear() { SetItems(ItemList{}); }

std::string ListBox::Item(int row) const {
    if (row < 0 || row >= Count()) throw std::out_of_range(ListIndexMessage(row));
    return std::string(items_[static_cast<std::size_t>(row)]);
}

void ListBox::SetItem(int row, std::string_view item) {
    if (row < 0 || row >= Count()) throw std::out_of_range(ListIndexMessage(row));
    items_.Set(static_cast<std::size_t>(row), item);
    // The row count is unchanged, so a repaint is enough and index and scroll range stay valid.
    viewport()->update();
}

void ListBox::SetItemIndex(int row) { Select(row, false); }

void ListBox::Select(int row, bool byUser) {
    // An invalid row clears the selection instead of throwing, unlike Item, SetItem and Delete.
    if (row < -1 || row >= Count()) row = -1;
    index_ = row;
    if (row >= 0) ScrollTo(row);
    viewport()->update();
    // Raised last, so a handler already reads the new ItemIndex and scroll position.
    if (byUser && row >= 0) emit Click();
}

// Counts whole rows only: a height of 100 with 13-pixel rows gives 7. The minimum of 1 holds even
// for a viewport lower than one row.
int ListBox::VisibleRows() const { return std::max(1, viewport()->height() / itemHeight_); }

int ListBox::TopIndex() const { return verticalScrollBar()->value(); }

void ListBox::UpdateScrollRange() {
    const int rows = VisibleRows();
    verticalScrollBar()->setPageStep(rows);
    // The highest top row leaves the last page full: 20 rows with 7 visible give 0 to 13. When all
    // rows fit, the range is 0 to 0 and the bar hides.
    verticalScrollBar()->setRange(0, std::max(0, Count() - rows));
}

// Scrolls no further than needed: with 7 visible rows and top row 0, row 9 moves the top to 3, so
// rows 3 to 9 show.
void ListBox::ScrollTo(int row) {
    const int top = TopIndex();
    const int rows = VisibleRows();
    if (row < top) verticalScrollBar()->setValue(row);
    else if (row >= top + rows) verticalScrollBar()->setValue(row - rows + 1);
}

int ListBox::ItemAtPos(QPoint p) const {
    // Negative y is refused before the division, which rounds toward zero and would take -5 for
    // the top row.
    if (p.y() < 0 || p.x() < 0 || p.x() >= viewport()->width()) return -1;
    const int row = TopIndex() + p.y() / itemHeight_;
    return row < Count() ? row : -1;
}

QRect ListBox::RowRect(int row) const {
    const int y = (row - TopIndex()) * itemHeight_;
    if (row < 0 || row >= Count() || y < 0 || y >= viewport()->height()) return {};
    return {0, y, viewport()->width(), itemHeight_};
}

void ListBox::SetItemHeight(int h) {
    // The height is a divisor in VisibleRows and ItemAtPos, so it may never be 0.
    itemHeight_ = std::max(1, h);
    Changed();
}

void ListBox::SetFontColor(const QColor& c) {
    text_ = c;
    viewport()->update();
}

void ListBox::SetColor(const QColor& c) {
    color_ = c;
    viewport()->update();
}

void ListBox::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    p.fillRect(e->rect(), color_);
    p.setFont(font());
    const int top = TopIndex();
    // One row more than the whole ones covers the strip at the bottom: at height 100, seven
    // 13-pixel rows fill 91 pixels and the eighth is cut off.
    const int last = std::min(Count(), top + VisibleRows() + 1);
    const int width = viewport()->width();
    for (int row = top; row < last; ++row) {
        const QRect r(0, (row - top) * itemHeight_, width, itemHeight_);
        // Skipped before ToDisplay, so rows outside the damaged area cost no text conversion.
        if (!r.intersects(e->rect())) continue;
        const bool current = row == index_;
        if (current) p.fillRect(r, palette().color(QPalette::Highlight));
        p.setPen(current ? palette().color(QPalette::HighlightedText) : text_);
        p.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   ToDisplay(items_[static_cast<std::size_t>(row)]));
        if (current && hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::HighlightedText), 1, Qt::DotLine));
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    }
}

void ListBox::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollRange();
}

void ListBox::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    // Emitted before the selection moves, so a handler still sees the previous ItemIndex.
    emit MouseDown(e->button(), pos);
    if (e->button() != Qt::LeftButton) return; // only the left button selects
    setFocus(Qt::MouseFocusReason);
    const int row = ItemAtPos(pos);
    // Pressing on the row that is already current raises Click again, while a press below the last
    // row keeps the selection.
    if (row >= 0) Select(row, true);
}

void ListBox::mouseReleaseEvent(QMouseEvent* e) { emit MouseUp(e->button(), e->position().toPoint()); }

void ListBox::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() != Qt::NoButton) emit MouseMove(e->buttons(), e->position().toPoint());
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* e) {
    // The base handler is not called, as it would treat the second press as an ordinary one and
    // raise MouseDown and Click again.
    if (e->button() == Qt::LeftButton) emit DoubleClick();
}

void ListBox::keyPressEvent(QKeyEvent* e) {
    // Raised first, even for an empty list. A handler may change the rows, so the count and index
    // are read only afterwards.
    emit KeyDown(e->key());
    if (Count() == 0) return;
    const int rows = VisibleRows();
    int row = index_;
    switch (e->key()) {
    case Qt::Key_Up: row = std::max(0, index_ - 1); break;
    case Qt::Key_Down: row = std::min(Count() - 1, index_ + 1); break;
    // Paging keeps one row in common: with 7 visible rows, row 10 goes up to 4 or down to 16.
    case Qt::Key_PageUp: row = std::max(0, index_ - rows + 1); break;
    case Qt::Key_PageDown: row = std::min(Count() - 1, std::max(index_, 0) + rows - 1); break;
    case Qt::Key_Home: row = 0; break;
    case Qt::Key_End: row = Count() - 1; break;
    default: {
        // A letter or digit jumps to the next row that starts with it; a command key of
        // the window never does (it would pick, or with Delete armed delete, a song).
        const QString t = e->text();
        if (t.size() != 1 || !t[0].isPrint() || t[0].isSpace() || (isCommand_ && isCommand_(e->key()))) {
            // Leaves the key to the parent widget, where the window can act on it.
            e->ignore();
            return;
        }
        const QChar wanted = t[0].toUpper();
        // Starts below the current row, wraps round and tries the current row last: from row 2 of
        // 5 the order is 3, 4, 0, 1, 2. Repeating a letter thus steps through its matches.
        for (int i = 1; i <= Count(); ++i) {
            const int candidate = (std::max(index_, 0) + i) % Count();
            const QString text = ToDisplay(items_[static_cast<std::size_t>(candidate)]);
            if (!text.isEmpty() && text[0].toUpper() == wanted) {
                row = candidate;
                break;
            }
        }
    }
    }
    // Unlike a mouse press, a key that leads to the same row raises no Click.
    if (row != index_) Select(row, true);
}

void ListBox::keyReleaseEvent(QKeyEvent* e) {
    // A held key repeats KeyDown but gives a single KeyUp, when it is really let go.
    if (!e->isAutoRepeat()) emit KeyUp(e->key());
}

void ListBox::contextMenuEvent(QContextMenuEvent* e) {
    emit ContextPopup(e->pos());
    e->accept();
}

void ListBox::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void ListBox::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// ---- Label, RichEdit ---------------------------------------------------------------

void Label::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) leftDown_ = true;
    // Accepting the press makes Qt send the matching release here, even when the pointer has left
    // the label.
    e->accept();
}

void Label::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const bool click = leftDown_ && rect().contains(e->position().toPoint());
    // Cleared before Click, so a handler that runs its own event loop finds no press pending. A
    // release outside the label cancels the click.
    leftDown_ = false;
    if (click) emit Click();
}

void Label::contextMenuEvent(QContextMenuEvent* e) {
    emit ContextPopup(e->pos());
    e->accept();
}

RichEdit::RichEdit(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setContextMenuPolicy(Qt::NoContextMenu);
}

void RichEdit::mousePressEvent(QMouseEvent* e) {
    emit MouseDown(e->button());
    QTextEdit::mousePressEvent(e);
}

void RichEdit::mouseDoubleClickEvent(QMouseEvent* e) {
    // QTextEdit handles the second press of a double click apart from mousePressEvent, so it has
    // to be reported here too.
    emit MouseDown(e->button());
    QTextEdit::mouseDoubleClickEvent(e);
}

// ---- RadioButton, CheckBox, TrackBar, Edit --------------------------------------------

Radio::Radio(QWidget* parent) : QRadioButton(parent) {
    connect(this, &QRadioButton::toggled, this, [this](bool on) {
        if (on) emit Click();
    });
}

void Radio::focusInEvent(QFocusEvent* e) {
    QRadioButton::focusInEvent(e);
    // Only a move of the focus by the user or by code; the focus coming back with the
    // window's activation (a message box closed, back from another program) or after a
    // pop-up menu chooses nothing.
    switch (e->reason()) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::OtherFocusReason:
        // Turning the button on fires `toggled`, which raises Click through the constructor's
        // connection.
        if (!isChecked()) setChecked(true);
        break;
    default:
        break;
    }
}

void Radio::TakeFocus() {
    setFocus(Qt::OtherFocusReason);
    if (!window()->isActiveWindow() && !isChecked()) setChecked(true);
}

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {
    connect(this, &QCheckBox::toggled, this, [this](bool) { emit Click(); });
}

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 255);
    setSingleStep(1);
    // Sixteen page steps cross the whole range, the last one clamped from 240 to 255.
    setPageStep(16);
    setTickInterval(1);
    setTickPosition(QSlider::TicksBelow);
    connect(this, &QSlider::valueChanged, this, [this](int) { emit Change(); });
}

void TrackBar::focusOutEvent(QFocusEvent* e) {
    QSlider::focusOutEvent(e);
    // An opening pop-up menu borrows the focus only for a while, so it does not count as leaving
    // the bar.
    if (e->reason() != Qt::PopupFocusReason) emit Exit();
}

void Edit::mouseDoubleClickEvent(QMouseEvent* e) {
    // The base handler goes first, so its word selection is in place when the signal arrives.
    QLineEdit::mouseDoubleClickEvent(e);
    emit DoubleClick();
}

void Edit::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    // Skips the same reason as Exit, so a pop-up menu opening and closing raises neither signal.
    if (e->reason() != Qt::PopupFocusReason) emit Enter();
}

void Edit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    if (e->reason() != Qt::PopupFocusReason) emit Exit();
}

// ---- Shape, Panel -----------------------------------------------------------------

void Shape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(brush_);
    p.setPen(QPen(pen_, penWidth_));
    // The pen is centred on the outline, so half its width would otherwise fall outside the box.
    // At 40 by 30 with a pen of 2, the diameter is 28 and the circle starts at (6, 1).
    const qreal inset = penWidth_ / 2.0;
    // A circle in the middle of the shape's box, as wide as its shorter side.
    const qreal d = std::min(width(), height()) - 2 * inset;
    p.drawEllipse(QRectF((width() - d) / 2.0, (height() - d) / 2.0, d, d));
}

void Shape::mouseReleaseEvent(QMouseEvent* e) { emit MouseUp(e->button(), e->position().toPoint()); }

void Shape::contextMenuEvent(QContextMenuEvent* e) {
    emit ContextPopup(e->pos());
    e->accept();
}

Panel::Panel(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }

void Panel::SetColor(const QColor& c) { SetBackground(this, c); }

void SetBackground(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    // Without this a plain widget would not paint its palette's Window colour.
    w->setAutoFillBackground(true);
}

// Sets three roles because labels, text fields and buttons each take their text colour from a
// different one.
void SetTextColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

} // namespace lyrimo
