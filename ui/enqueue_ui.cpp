// Enqueue handlers of the main window: the files copied in a file manager become the
// enqueued list, which stands in for the current set until a set is chosen.

#include "app/tform1.h"

#include "library/song_entry.h"
#include "platform/clipboard.h"
#include "platform/messages.h"

namespace lyrimo {

void TForm1::Button3Click() {
    // A window without a clipboard service reads as a clipboard without files.
    const CopiedFiles copied = Svc.Clipboard ? Svc.Clipboard->Files() : CopiedFiles{};
    S.EnqueueActive = true; // also when no file list was there
    S.SetPosition = 0;
    // Each file goes to the top: the batch stands in reverse clipboard order, above
    // everything enqueued before.
    for (const std::string& path : copied.paths) S.EnqueueList.insert(S.EnqueueList.begin(), path);
    if (Svc.Clipboard) Svc.Clipboard->Clear(); // whatever it held
    if (!copied.skipped.empty()) {
        std::string text = "Not enqueued:";
        for (const SkippedItem& s : copied.skipped) text += "\n" + s.item + " (" + s.reason + ")";
        Svc.Messages->ShowMessage(text);
    }
    ListBox2->Clear();
    ListBox2->SetItems(S.EnqueueList);
    if (S.EnqueueList.empty()) Fail(ListIndexMessage(0)); // no top line to take
    S.SongPath = S.EnqueueList.front(); // no entry applied, cues left as they are
    S.SongIsEnqueued = true;
    ApplySavedKey(); // its own key, not the last song's
}

// The ENQ circle and its label: Enqueue, then the performance panel shows the list too.
// Button3's handler is run directly, so that its error ends this one as well.
void TForm1::Shape1MouseUp(Qt::MouseButton) {
    Button3Click();
    ListBox3->SetItems(ListBox2->Items());
}

void TForm1::Label4Click() { Shape1MouseUp(Qt::LeftButton); }

} // namespace lyrimo
