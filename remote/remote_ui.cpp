// The phone remote from the window's side: 'r' turns it on and off, the box shows where
// a phone finds it, and a phone's checked commands run through the same handlers the
// keys and clicks use, on this thread, in the event loop, like any other event.

#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include "app/tform1.h"
#include "library/song_search.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "remote/remote_server.h"
#include "ui/stage_settings.h"

namespace lyrimo {
namespace {

constexpr int kBoxMs = 30000;
// A changed show reaches the phones at most this long after the handler that changed it;
// the handlers that run while a song plays (the lyrics' 1 ms ticks) share one look.
constexpr int kPublishMs = 40;

// The name part of a list entry ("name~index~start~end~volume").
QString EntryName(std::string_view entry) {
    return ToDisplay(entry.substr(0, entry.find('~')));
}

QByteArray Json(const QString& text) { return QByteArray::fromStdString(remote::JsonString(FromDisplay(text))); }

} // namespace

void TForm1::ToggleRemote() {
    if (remote_)
        StopRemote();
    else
        StartRemote();
}

bool TForm1::StartRemote() {
    if (remote_) return true;
    const int port = LoadRemotePort();
    const QHostAddress address = RemoteAddress ? RemoteAddress() : remote::LocalNetworkAddress();
    auto server = std::make_unique<remote::RemoteServer>(remote::RemoteServer::Hooks{
        [this] { return RemoteSizes(); },
        [this](const remote::Command& command) {
            QByteArray answer = "{}"; // a failure is reported as the window reports it
            Guarded([&] { answer = RunRemoteCommand(command); });
            return answer;
        },
        [this] { return RemoteState(); },
        // Wrong PINs from many addresses changed the PIN: the box shows the new one.
        [this] { ShowRemoteBox(); }});
    QString error;
    if (address.isNull())
        error = "this computer has no local network address";
    else if (server->Start(address, quint16(port), error))
        error.clear();
    else if (error.isEmpty())
        error = "unknown error";
    if (!error.isEmpty()) {
        SaveRemoteOn(false);
        Svc.Messages->ShowMessage(
            FromDisplay(QString("The remote cannot listen on port %1: %2. It stays off.").arg(port).arg(error)));
        return false;
    }
    remote_ = std::move(server);
    SaveRemoteOn(true);
    Stage.remote = true;
    ShowStageStatus();
    ShowRemoteBox();
    return true;
}

void TForm1::ShowRemoteBox() {
    if (!remote_) return;
    CloseRemoteBox();
    auto* box = new QFrame(this);
    box->setObjectName("RemoteBox");
    box->setStyleSheet("QFrame#RemoteBox { background: #000; border: 2px solid #ffff00; }"
                       "QLabel { color: #ffffff; background: #000; }");
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(box);
    auto label = [&](const char* name, const QString& text, int points) {
        auto* l = new QLabel(text, box);
        l->setObjectName(name);
        QFont f = l->font();
        f.setPointSize(points);
        l->setFont(f);
        l->setAlignment(Qt::AlignCenter);
        layout->addWidget(l);
        return l;
    };
    label("RemoteTitle", "Remote on", 14);
    label("RemoteAddress", remote_->Url(), 16);
    QLabel* pin = label("RemotePin", "PIN " + remote_->Pin(), 24);
    pin->setAccessibleName("PIN " + remote_->Pin());
    const QImage qr = remote::QrCode(remote_->Url().toUtf8(), 5);
    if (!qr.isNull()) label("RemoteQr", {}, 10)->setPixmap(QPixmap::fromImage(qr));
    label("RemoteHint", "Open the address on a phone on this network and type the PIN.\n'r' turns the remote off.", 10);
    box->adjustSize();
    box->move(std::max(0, (Width() - box->width()) / 2), std::max(0, (Height() - box->height()) / 2));
    box->show();
    box->raise();
    remoteBox_ = box;
    QTimer::singleShot(kBoxMs, box, [this] { CloseRemoteBox(); });
}

void TForm1::StopRemote() {
    CloseRemoteBox();
    remote_.reset(); // the port closes and every pairing ends
    SaveRemoteOn(false);
    Stage.remote = false;
    ShowStageStatus();
}

void TForm1::CloseRemoteBox() {
    if (remoteBox_) remoteBox_->deleteLater();
    if (remoteBox_) remoteBox_->hide();
    remoteBox_ = nullptr;
}

void TForm1::FollowShowForRemote() {
    if (!remote_ || remote_->LiveSockets() == 0 || remoteStateDue_) return;
    remoteStateDue_ = true;
    QTimer::singleShot(kPublishMs, this, [this] {
        remoteStateDue_ = false;
        if (remote_) remote_->Publish();
    });
}

remote::ShowSizes TForm1::RemoteSizes() const {
    remote::ShowSizes sizes;
    sizes.library = S.AliasList.size();
    for (std::size_t n = 1; n <= 10; ++n) sizes.sets[n] = S.SetList[n].size();
    return sizes;
}

QByteArray TForm1::RunRemoteCommand(const remote::Command& command) {
    using namespace remote;
    return std::visit(
        [this](const auto& c) -> QByteArray {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, cmd::Space>) {
                // Pressed and released, as the key.
                SpaceBar();
                FormKeyUp(Qt::Key_Space);
            } else if constexpr (std::is_same_v<T, cmd::Timer>) {
                CheckBox2->setChecked(!CheckBox2->isChecked()); // CheckBox2Click mirrors it
            } else if constexpr (std::is_same_v<T, cmd::Key>) {
                ChangeSongKey(c.step);
            } else if constexpr (std::is_same_v<T, cmd::Offset>) {
                ShiftLyricsOffset(c.step * kLyricsOffsetStepMs);
            } else if constexpr (std::is_same_v<T, cmd::Level>) {
                ToggleLevelling();
            } else if constexpr (std::is_same_v<T, cmd::ChooseSet>) {
                RadioButton[c.set]->setChecked(true); // its handler runs when it was off
            } else if constexpr (std::is_same_v<T, cmd::SetRow>) {
                // A click on the row; never while the set is being edited, where a click
                // deletes or drags a line.
                if (S.DeleteMode || S.ArrangeMode) return {};
                RadioButton[c.set]->setChecked(true);
                if (CheckedSet() != c.set || std::size_t(c.row) >= S.SetList[c.set].size()) return {};
                ListBox2->SetItemIndex(c.row);
                ListBox3->SetItemIndex(c.row);
                ListBox2Click();
            } else if constexpr (std::is_same_v<T, cmd::Search>) {
                const std::vector<std::size_t> found = SearchLibraryIndexes(S.AliasList, c.text);
                QByteArray out = "{\"results\":[";
                for (std::size_t i = 0; i < found.size() && i < kMaxSearchResults; ++i) {
                    if (i) out += ',';
                    out += "{\"song\":" + QByteArray::number(qulonglong(found[i])) +
                           ",\"name\":" + Json(EntryName(S.AliasList[found[i]])) + "}";
                }
                return out + "]}";
            } else if constexpr (std::is_same_v<T, cmd::PlayNext>) {
                // As a search result chosen with "Play Next": the next Play takes it.
                if (std::size_t(c.song) >= S.AliasList.size()) return {};
                ListBox5->SetItems(StringList{std::string(S.AliasList[std::size_t(c.song)])});
                ListBox5->SetItemIndex(0);
                S.PlayNextPending = true;
                ListBox5->setVisible(false);
            }
            return "{}";
        },
        command);
}

QByteArray TForm1::RemoteState() {
    const int checked = CheckedSet();
    const int shown = checked ? checked : S.CurrentSet;
    const int next = shown == S.CurrentSet && !S.EnqueueActive ? S.SetPosition : -1;
    const bool open = MediaPlayer1 && MediaPlayer1->IsOpen();
    // Whole seconds, so a playing song changes the state once a second.
    const long pos = S.IsPlaying && open ? MediaPlayer1->Position() / 1000 * 1000 : 0;
    const long len = open ? MediaPlayer1->TrackLength() / 1000 * 1000 : 0;
    QByteArray out = "{";
    out += "\"playing\":" + QByteArray(S.IsPlaying ? "true" : "false");
    out += ",\"setSong\":" + Json(Label5->text());
    out += ",\"set\":" + QByteArray::number(S.CurrentSet);
    out += ",\"shownSet\":" + QByteArray::number(shown);
    out += ",\"next\":" + QByteArray::number(next);
    out += ",\"song\":" + Json(S.SongPath.empty() ? QString() : QFileInfo(ToDisplay(S.SongPath)).completeBaseName());
    out += ",\"pos\":" + QByteArray::number(qlonglong(pos));
    out += ",\"len\":" + QByteArray::number(qlonglong(len));
    out += ",\"key\":" + QByteArray::number(Stage.keySemitones);
    out += ",\"offset\":" + QByteArray::number(Stage.lyricsOffsetMs);
    out += ",\"timer\":" + QByteArray(CheckBox2->isChecked() ? "true" : "false");
    out += ",\"level\":" + QByteArray(Stage.levelling ? "true" : "false");
    out += ",\"list\":[";
    if (shown >= 1 && shown <= 10) {
        bool first = true;
        for (const std::string_view entry : S.SetList[shown]) {
            if (!first) out += ',';
            first = false;
            out += Json(EntryName(entry));
        }
    }
    return out + "]}";
}

} // namespace lyrimo
