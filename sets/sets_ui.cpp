// Set handlers of the main window: choosing sets and songs, editing sets (timed play is
// sets/timed_play_ui.cpp).
//
// ListBox2 (setup panel) and ListBox3 (performance panel) show the selected set; every
// edit changes the set's list, rewrites its file at once and copies one box into the
// other, so list, file and both boxes hold the same lines.

#include <QColor>

#include "app/tform1.h"
#include "library/song_entry.h"
#include "platform/text.h"
#include "sets/set_edit.h"

namespace lyrimo {

namespace {

const QColor kSetText{Qt::black};
const QColor kParkText{128, 128, 128};
const QColor kArrangeBackground{255, 255, 0};
const QColor kListBackground{Qt::white};

// The row of `box` under a point of its viewport, counted from its first line: negative
// above it, at or past its end below the last line.
int PointerRow(const ListBox* box, QPoint pos) {
    const int h = box->ItemHeight();
    const int y = pos.y() >= 0 ? pos.y() / h : -((-pos.y() + h - 1) / h);
    return box->TopIndex() + y;
}

} // namespace

// ---- Choosing a set ---------------------------------------------------------------

void TForm1::RadioButtonClick(int n) {
    if (n >= 1 && n <= 10) ChooseSet(n);
    else if (n == 11) ChoosePark();
    else if (n >= 12 && n <= 21) RadioButton[n - 11]->setChecked(true); // its handler runs if it was off
    else if (n == 22) RadioButton[11]->setChecked(true);
}

void TForm1::ChooseSet(int n) {
    S.KeysSuspended = false;
    S.EnqueueActive = false;
    S.RecordedListShown = false;
    ListBox2->SetFontColor(kSetText);
    ListBox3->SetFontColor(kSetText);
    ListBox2->Clear();
    ListBox3->Clear();
    const std::string path = S.AppDir + files::SetFile(n);
    if (!FileExists(path)) return;
    // The box shows the file; the file holds what the set list holds, since every edit
    // writes it at once.
    StringList lines;
    LoadList(path, lines);
    ListBox2->SetItems(lines);
    ListBox3->SetItems(ListBox2->Items());
    if (ListBox2->Count() > 0) {
        ListBox2->SetItemIndex(0);
        ListBox3->SetItemIndex(0);
    }
}

void TForm1::ChoosePark() {
    S.RecordedListShown = false;
    ListBox2->SetFontColor(kParkText);
    ListBox3->SetFontColor(kParkText);
}

// ---- Choosing a song from the shown set ---------------------------------------------

// Makes set n current and applies its entry at SetPosition; the entry is read from the
// set's list, which fails with the list's index error when the box showed more lines
// than the set has (the enqueued list, for instance).
std::string TForm1::ApplySetEntry(int n) {
    S.CurrentSet = n;
    const std::string entry = SetEntry(n, S.SetPosition);
    ApplySongEntry(entry);
    return entry;
}

void TForm1::ListBox2Click() {
    if (S.DeleteMode) {
        DeleteSetLine(ListBox2, ListBox3);
        return;
    }
    if (S.ArrangeMode) return;
    const int row = ListBox2->ItemIndex();
    if (row < 0) return;
    S.SetPosition = row;
    const int n = CheckedSet();
    if (n == 0) return;
    const std::string entry = ApplySetEntry(n);
    if (n == 10) SetCaption(Label1, ToDisplay(entry));
}

void TForm1::ListBox3Click() {
    const int row = ListBox3->ItemIndex();
    if (row < 0) return;
    S.PlayNextPending = false;
    if (S.RecordedListShown) {
        MediaPlayer1->FileName = ListBox3->Item(row);
        return;
    }
    ListBox2->SetItemIndex(row);
    S.SetPosition = row;
    if (S.DeleteMode) {
        DeleteSetLine(ListBox3, ListBox2);
        return;
    }
    if (S.ArrangeMode) return;
    const int n = CheckedSet();
    if (n == 0) {
        ApplySongEntry(ListBox3->Item(row));
        return;
    }
    const std::string entry = ApplySetEntry(n);
    // The focus rule of the radio buttons turns the twin on.
    if (Panel3->isVisible()) RadioButton[11 + n]->setFocus(Qt::OtherFocusReason);
    if (n == 10) SetCaption(Label1, ToDisplay(entry));
}

// ---- Editing the selected set ---------------------------------------------------------

// Whether an edit that came through `box` may change the selected set: not while the
// box shows the enqueued list or the recordings instead of the set.
bool TForm1::BoxShowsSet(const ListBox* box) const {
    if (S.EnqueueActive) return false;
    return !(box == ListBox3 && S.RecordedListShown);
}

void TForm1::WriteSet(int n) { SaveList(S.AppDir + files::SetFile(n), S.SetList[n]); }

void TForm1::DeleteSetLine(ListBox* box, ListBox* other) {
    const int n = CheckedSet();
    const int row = box->ItemIndex();
    if (n == 0 || row < 0 || !BoxShowsSet(box)) return; // Delete mode stays on
    StringList& set = S.SetList[n];
    if (static_cast<std::size_t>(row) >= set.size()) Fail(ListIndexMessage(row));
    set.erase(set.begin() + row);
    box->Delete(row);
    if (box->Count() > 0) box->SetItemIndex(0);
    WriteSet(n);
    S.DeleteMode = false;
    other->SetItems(box->Items());
}

void TForm1::ListBox2ContextPopup(QPoint) { OpenSetMenu(ListBox2); }
void TForm1::ListBox3ContextPopup(QPoint) { OpenSetMenu(ListBox3); }

// The menu opens with its top left corner at the box's top right corner, wherever the
// window stands on the screen.
void TForm1::OpenSetMenu(ListBox* box) {
    menuBox_ = box;
    PopupMenu1->popup(box->mapToGlobal(QPoint(box->width(), 0)));
}

void TForm1::Clear1Click() {
    const int n = CheckedSet();
    if (n == 0 || !BoxShowsSet(menuBox_ ? menuBox_ : ListBox2)) return;
    ListBox2->Clear();
    ListBox3->Clear();
    S.SetList[n].clear();
    WriteSet(n);
}

void TForm1::Delete1Click() { S.DeleteMode = !S.DeleteMode; }

void TForm1::Arrange1Click() {
    S.ArrangeMode = !S.ArrangeMode;
    ListBox2->SetColor(S.ArrangeMode ? kArrangeBackground : kListBackground);
}

// ---- Dragging in Arrange mode ----------------------------------------------------------

void TForm1::ListBox2MouseDown(Qt::MouseButton button, QPoint pos) { StartDrag(ListBox2, button, pos); }
void TForm1::ListBox2MouseUp(Qt::MouseButton button, QPoint pos) { EndDrag(ListBox2, ListBox3, button, pos); }
void TForm1::ListBox3MouseDown(Qt::MouseButton button, QPoint pos) { StartDrag(ListBox3, button, pos); }
void TForm1::ListBox3MouseUp(Qt::MouseButton button, QPoint pos) { EndDrag(ListBox3, ListBox2, button, pos); }

// The press takes the line under the pointer out of the box; the set changes only on
// the release. With Delete mode on too, the click deletes instead.
void TForm1::StartDrag(ListBox* box, Qt::MouseButton button, QPoint pos) {
    if (button != Qt::LeftButton || !S.ArrangeMode || S.DeleteMode || !BoxShowsSet(box)) return;
    const int row = box->ItemAtPos(pos);
    if (row < 0) return;
    S.DragItem = box->Item(row);
    box->Delete(row);
    dragBox_ = box;
}

// While the button is held, the box's current item follows the pointer.
void TForm1::TrackDrag(ListBox* box, QPoint pos) {
    if (dragBox_ == box) box->SetItemIndex(TrackedRow(PointerRow(box, pos), box->Count()));
}

void TForm1::EndDrag(ListBox* box, ListBox* other, Qt::MouseButton button, QPoint pos) {
    if (button != Qt::LeftButton || dragBox_ != box) return;
    dragBox_ = nullptr;
    // The line goes in before the current item, which has followed the pointer.
    const int current = TrackedRow(PointerRow(box, pos), box->Count());
    box->SetItemIndex(current);
    box->Insert(DropRow(current, box->Count()), S.DragItem);
    S.DragItem.clear();
    other->SetItems(box->Items());
    if (const int n = CheckedSet()) {
        S.SetList[n] = box->Items().ToStrings();
        WriteSet(n);
    }
}

} // namespace lyrimo
