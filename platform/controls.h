#pragma once
// Controls with the event rules the window's handlers rely on:
//  - a check box's or radio button's Click runs only when its state changes, also when
//    code changes it (a radio button: only when it turns on);
//  - giving the keyboard focus to a radio button that is off turns it on (and so runs
//    its Click), when a click, Tab, an arrow key or code moves the focus there; the
//    window's activation handing the focus back turns no button on;
//  - setting a list box's current item from code fires no Click;
//  - a label's Click is a button's click: the left button pressed and released on it;
//  - list boxes hold byte strings and stay fast with 100,000 rows (uniform row height,
//    text converted only for the rows painted).

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <string>

#include "library/text_list.h"

namespace lyrimo {

using ItemList = TextList;

// A list box: rows of bytes at a uniform height. Only the rows in view are ever
// measured or painted, so 100,000 rows cost no more to show than ten. Setting the rows
// from another list box or from a list of the library shares them: nothing is copied
// until one side changes its rows.
class ListBox final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr);

    const ItemList& Items() const { return items_; }
    void SetItems(ItemList items);
    void Add(std::string_view item);
    void Insert(int row, std::string_view item);
    void Delete(int row);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    std::string Item(int row) const; // throws "List index out of bounds (%d)"
    void SetItem(int row, std::string_view item);

    // -1 when no row is current. Setting it from code fires no Click.
    int ItemIndex() const { return index_; }
    void SetItemIndex(int row);
    // The row under a point of the list's viewport, or -1.
    int ItemAtPos(QPoint p) const;
    // Where a row is drawn in the viewport (empty when out of view).
    QRect RowRect(int row) const;
    int TopIndex() const;

    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int h);
    void SetFontColor(const QColor& c);
    QColor FontColor() const { return text_; }
    void SetColor(const QColor& c);
    QColor Color() const { return color_; }
    // Keys that never jump to a row by their text (the window's command keys): they
    // still raise KeyDown and KeyUp and go on to the parent.
    void SetCommandKeys(std::function<bool(int key)> isCommand) { isCommand_ = std::move(isCommand); }

signals:
    void Click();
    void MouseDown(Qt::MouseButton button, QPoint pos);
    void MouseUp(Qt::MouseButton button, QPoint pos);
    void MouseMove(Qt::MouseButtons buttons, QPoint pos); // while a button is held
    void KeyDown(int key);
    void KeyUp(int key);
    void ContextPopup(QPoint pos);
    void DoubleClick();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void Changed();
    void UpdateScrollRange();
    void ScrollTo(int row);
    int VisibleRows() const;
    void Select(int row, bool byUser);

    ItemList items_;
    int index_ = -1;
    int itemHeight_ = 13;
    QColor text_{Qt::black};
    QColor color_{Qt::white};
    std::function<bool(int key)> isCommand_;
};

// A label that takes the mouse: Click when the left button is pressed and released
// on it, ContextPopup when the context menu is asked for (the right button).
class Label final : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr) : QLabel(parent) {}
signals:
    void Click();
    void ContextPopup(QPoint pos);
protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
private:
    bool leftDown_ = false; // the left button went down on the label
};

// A read-only rich text box that reports every mouse press inside its text area (any
// button, each press of a double click too). It shows no context menu of its own.
class RichEdit final : public QTextEdit {
    Q_OBJECT
public:
    explicit RichEdit(QWidget* parent = nullptr);
signals:
    void MouseDown(Qt::MouseButton button);
protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

class Radio final : public QRadioButton {
    Q_OBJECT
public:
    explicit Radio(QWidget* parent = nullptr);
    // Moves the keyboard focus here from code, which turns the button on. A window that
    // is not active (a key pressed in another of the program's windows) gets the focus
    // only when it is activated, which turns no button on: the button is turned on now.
    void TakeFocus();
signals:
    void Click(); // the button turned on
protected:
    void focusInEvent(QFocusEvent* e) override;
};

class CheckBox final : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(QWidget* parent = nullptr);
signals:
    void Click(); // the state changed
};

class TrackBar final : public QSlider {
    Q_OBJECT
public:
    explicit TrackBar(QWidget* parent = nullptr);
    int Position() const { return value(); }
    void SetPosition(int p) { setValue(p); }
signals:
    void Change(); // the position changed, by the user or by code
    void Exit();   // the bar lost the keyboard focus
protected:
    void focusOutEvent(QFocusEvent* e) override;
};

class Edit final : public QLineEdit {
    Q_OBJECT
public:
    explicit Edit(QWidget* parent = nullptr) : QLineEdit(parent) {}
signals:
    void DoubleClick();
    void Enter();
    void Exit();
protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
};

// A circle with a brush and a pen.
class Shape final : public QWidget {
    Q_OBJECT
public:
    explicit Shape(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetBrush(const QColor& c) { brush_ = c; update(); }
    QColor Brush() const { return brush_; }
    void SetPen(const QColor& c, int width) { pen_ = c; penWidth_ = width; update(); }
signals:
    void MouseUp(Qt::MouseButton button, QPoint pos);
    void ContextPopup(QPoint pos);
protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
private:
    QColor brush_{Qt::white};
    QColor pen_{Qt::black};
    int penWidth_ = 1;
};

// A plain widget with a background colour.
class Panel final : public QWidget {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent = nullptr);
    void SetColor(const QColor& c);
};

// Background colour of any widget.
void SetBackground(QWidget* w, const QColor& c);
void SetTextColor(QWidget* w, const QColor& c);

} // namespace lyrimo
