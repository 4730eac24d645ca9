#include "platform/controls.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <stdexcept>

#include "library/song_entry.h"
#include "platform/text.h"

namespace lyrimo {

// ---- ItemsModel -------------------------------------------------------------------

int ItemsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant ItemsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(items_.size())) return {};
    if (role == Qt::DisplayRole) return ToDisplay(items_[static_cast<std::size_t>(index.row())]);
    if (role == Qt::ForegroundRole) return text_;
    return {};
}

void ItemsModel::setItems(ItemList items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

void ItemsModel::append(std::string item) { insert(static_cast<int>(items_.size()), std::move(item)); }

void ItemsModel::insert(int row, std::string item) {
    beginInsertRows({}, row, row);
    items_.insert(items_.begin() + row, std::move(item));
    endInsertRows();
}

void ItemsModel::remove(int row) {
    beginRemoveRows({}, row, row);
    items_.erase(items_.begin() + row);
    endRemoveRows();
}

void ItemsModel::setItem(int row, std::string item) {
    items_[static_cast<std::size_t>(row)] = std::move(item);
    emit dataChanged(index(row), index(row));
}

void ItemsModel::setTextColor(const QColor& c) {
    text_ = c;
    if (!items_.empty()) emit dataChanged(index(0), index(static_cast<int>(items_.size()) - 1));
}

// ---- ListBox ----------------------------------------------------------------------

class ListBox::RowDelegate final : public QStyledItemDelegate {
public:
    RowDelegate(ListBox* owner) : QStyledItemDelegate(owner), owner_(owner) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {owner_->viewport()->width(), owner_->ItemHeight()};
    }
private:
    ListBox* owner_;
};

ListBox::ListBox(QWidget* parent) : QListView(parent), delegate_(new RowDelegate(this)) {
    setModel(&model_);
    setItemDelegate(delegate_);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLayoutMode(QListView::SinglePass);
    setAutoFillBackground(true);
    SetColor(Qt::white);
}

void ListBox::SetItems(ItemList items) { model_.setItems(std::move(items)); }
void ListBox::Add(std::string item) { model_.append(std::move(item)); }

void ListBox::Insert(int row, std::string item) {
    if (row < 0 || row > Count()) throw std::out_of_range(ListIndexMessage(row));
    model_.insert(row, std::move(item));
}

void ListBox::Delete(int row) {
    if (row < 0 || row >= Count()) throw std::out_of_range(ListIndexMessage(row));
    model_.remove(row);
}

void ListBox::Clear() { model_.setItems({}); }

const std::string& ListBox::Item(int row) const {
    if (row < 0 || row >= Count()) throw std::out_of_range(ListIndexMessage(row));
    return model_.items()[static_cast<std::size_t>(row)];
}

void ListBox::SetItem(int row, std::string item) {
    if (row < 0 || row >= Count()) throw std::out_of_range(ListIndexMessage(row));
    model_.setItem(row, std::move(item));
}

int ListBox::ItemIndex() const {
    const QModelIndex cur = currentIndex();
    return cur.isValid() && selectionModel()->isSelected(cur) ? cur.row() : -1;
}

void ListBox::SetItemIndex(int row) {
    if (row < 0 || row >= Count()) {
        selectionModel()->clearCurrentIndex();
        clearSelection();
        return;
    }
    const QModelIndex idx = model_.index(row);
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
    scrollTo(idx);
}

int ListBox::ItemAtPos(QPoint p) const {
    const QModelIndex idx = indexAt(p);
    return idx.isValid() ? idx.row() : -1;
}

void ListBox::SetItemHeight(int h) {
    itemHeight_ = h > 0 ? h : 1;
    // Make the view measure its rows again.
    setUniformItemSizes(false);
    setUniformItemSizes(true);
    doItemsLayout();
}

QColor ListBox::FontColor() const { return model_.data(model_.index(0), Qt::ForegroundRole).value<QColor>(); }

void ListBox::SetColor(const QColor& c) {
    QPalette p = palette();
    p.setColor(QPalette::Base, c);
    setPalette(p);
}

QColor ListBox::Color() const { return palette().color(QPalette::Base); }

void ListBox::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    emit MouseDown(e->button(), pos);
    if (e->button() != Qt::LeftButton) return; // only the left button selects
    QListView::mousePressEvent(e);
    if (ItemAtPos(pos) >= 0) emit Click();
}

void ListBox::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) QListView::mouseReleaseEvent(e);
    emit MouseUp(e->button(), e->position().toPoint());
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) emit DoubleClick();
}

void ListBox::mouseMoveEvent(QMouseEvent* e) {
    // Dragging with the button held does not move the selection (Arrange mode drags
    // entries through MouseDown and MouseUp instead).
    e->accept();
}

void ListBox::keyPressEvent(QKeyEvent* e) {
    emit KeyDown(e->key());
    const int before = ItemIndex();
    QListView::keyPressEvent(e);
    const int after = ItemIndex();
    if (after != before && after >= 0) emit Click();
}

void ListBox::keyReleaseEvent(QKeyEvent* e) {
    QListView::keyReleaseEvent(e);
    if (!e->isAutoRepeat()) emit KeyUp(e->key());
}

void ListBox::contextMenuEvent(QContextMenuEvent* e) {
    emit ContextPopup(e->pos());
    e->accept();
}

// ---- RadioButton, CheckBox, TrackBar, Edit --------------------------------------------

Radio::Radio(QWidget* parent) : QRadioButton(parent) {
    connect(this, &QRadioButton::toggled, this, [this](bool on) {
        if (on) emit Click();
    });
}

void Radio::focusInEvent(QFocusEvent* e) {
    QRadioButton::focusInEvent(e);
    if (e->reason() != Qt::PopupFocusReason && !isChecked()) setChecked(true);
}

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {
    connect(this, &QCheckBox::toggled, this, [this](bool) { emit Click(); });
}

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 255);
    setSingleStep(1);
    setPageStep(16);
    setTickInterval(1);
    setTickPosition(QSlider::TicksBelow);
    connect(this, &QSlider::valueChanged, this, [this](int) { emit Change(); });
}

void TrackBar::focusOutEvent(QFocusEvent* e) {
    QSlider::focusOutEvent(e);
    if (e->reason() != Qt::PopupFocusReason) emit Exit();
}

void Edit::mouseDoubleClickEvent(QMouseEvent* e) {
    QLineEdit::mouseDoubleClickEvent(e);
    emit DoubleClick();
}

void Edit::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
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
    w->setAutoFillBackground(true);
}

void SetTextColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

} // namespace lyrimo
