// The main window: the wiring of every event to its handler, the error box where events
// enter, the window surface and the window's own events. The controls themselves are made
// in app/tform1_controls.cpp.

#include "app/tform1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QPainter>
#include <QStorageInfo>
#include <stdexcept>
#include <utility>

#include "platform/folder_list.h"
#include "ui/paint_bands.h"
#include "platform/messages.h"
#include "player/loudness_worker.h"
#include "remote/remote_server.h"
#include "ui/lyrics_window.h"
#include "ui/stage_settings.h"
#include "platform/text.h"
#include "player/null_sound_device.h"

namespace lyrimo {

TForm1::TForm1(SharedState& state, Services services) : S(state), Svc(services) {
    setObjectName("Form1");
    // The rights notice: its makers and its licence (packaging/identity.cmake).
    setWindowTitle("Lyrimo V1.0: \xc2\xa9 2026 the Lyrimo developers, free software under the GNU GPL 3 or later");
    setAttribute(Qt::WA_OpaquePaintEvent);
    move(0, -4);
    resize(798, 577);
    CreateControls();
    WireEvents();
    Stage.lyricsOffsetMs = LoadLyricsOffset();
    S.Decoder->Surface = this; // tiles and whole screens are drawn on this window
    // Notifications come through the event loop, never inside a player call.
    auto post = [this](std::function<void()> call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    };
    // Each player has sound streams of its own: the recorder never takes the song's.
    auto sound = [this](int player) {
        PlayerSound made = Svc.Sound ? Svc.Sound(player) : PlayerSound{};
        if (!made.Output) made.Output = std::make_shared<NullSoundDevice>(NullSoundDevice::Availability::Absent);
        return made;
    };
    const PlayerSound sound1 = sound(1), sound2 = sound(2);
    MediaPlayer1 = std::make_unique<MediaPlayer>(sound1.Output, sound1.Capture);
    MediaPlayer1->SetNotifyPoster(post);
    MediaPlayer1->OnNotify = [this] { Guarded([this] { MediaPlayer1Notify(); }); };
    MediaPlayer1->OnKeyFailed = [this](const std::string& reason) { Guarded([&] { SongKeyFailed(reason); }); };
    MediaPlayer2 = std::make_unique<MediaPlayer>(sound2.Output, sound2.Capture);
    MediaPlayer2->SetNotifyPoster(post);
    MediaPlayer2->OnNotify = [this] { Guarded([this] { MediaPlayer2Notify(); }); };
    ResizeSurface(width(), height());
    qApp->installEventFilter(this); // key preview
}

TForm1::~TForm1() {
    // No handler runs from here on. The controls go first, while this is still a TForm1:
    // destroying a focused control sends focus events, and those must find this object
    // whole (they reach Guarded(), which then does nothing).
    closed_ = true;
    delete LyricsWin;
    Timer1->stop();
    Timer2->stop();
    qApp->removeEventFilter(this);
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    if (S.Decoder && S.Decoder->Surface == this) S.Decoder->Surface = nullptr;
    FormDestroy();
    MediaPlayer2.reset();
}

void TForm1::WireEvents() {
    // Every event enters its handler through Guarded().
    auto on = [this](auto* sender, auto signal, auto handler) {
        connect(sender, signal, this, [this, handler](auto&&... args) {
            Guarded([&] { handler(args...); });
        });
    };
    auto click = [&](QPushButton* b, void (TForm1::*h)()) {
        on(b, &QPushButton::clicked, [this, h](bool) { (this->*h)(); });
    };
    click(Button1, &TForm1::Button1Click);
    click(Button4, &TForm1::Button4Click);
    click(OpenSong, &TForm1::OpenSongClick);
    click(SetStart, &TForm1::SetStartClick);
    click(SetEnd, &TForm1::SetEndClick);
    click(ClearButton, &TForm1::ClearButtonClick);
    click(SaveButton, &TForm1::SaveButtonClick);
    click(StopButton, &TForm1::StopButtonClick);
    click(PlayButton, &TForm1::PlayButtonClick);
    click(Button2, &TForm1::Button2Click);
    click(ClearAllButton, &TForm1::ClearAllButtonClick);
    click(Button3, &TForm1::Button3Click);

    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
    connect(Timer2, &QTimer::timeout, this, [this] {
        if (building_) timer2Due_ = true; // runs when the library build is over
        else Guarded([this] { Timer2Timer(); });
    });
    on(TrackBar1, &TrackBar::Change, [this] { TrackBar1Change(); });
    on(TrackBar2, &TrackBar::Exit, [this] { TrackBar2Exit(); });
    on(DriveComboBox1, &QComboBox::activated, [this](int) { DriveComboBox1Change(); });
    on(DirectoryListBox1, &FolderList::Change, [this] { DirectoryListBox1Change(); });

    for (int n = 1; n <= 22; ++n) on(RadioButton[n], &Radio::Click, [this, n] { RadioButtonClick(n); });
    on(CheckBox2, &CheckBox::Click, [this] { CheckBox2Click(); });
    on(CheckBox3, &CheckBox::Click, [this] { CheckBox3Click(); });
    on(CheckBox5, &CheckBox::Click, [this] { CheckBox5Click(); });

    on(ListBox1, &ListBox::Click, [this] { ListBox1Click(); });
    on(ListBox1, &ListBox::KeyDown, [this](int k) { ListBox1KeyDown(k); });
    on(ListBox1, &ListBox::KeyUp, [this](int k) { ListBox1KeyUp(k); });
    on(ListBox1, &ListBox::MouseDown, [this](Qt::MouseButton b, QPoint p) { ListBox1MouseDown(b, p); });
    on(ListBox2, &ListBox::Click, [this] { ListBox2Click(); });
    on(ListBox2, &ListBox::ContextPopup, [this](QPoint p) { ListBox2ContextPopup(p); });
    on(ListBox2, &ListBox::MouseDown, [this](Qt::MouseButton b, QPoint p) { ListBox2MouseDown(b, p); });
    on(ListBox2, &ListBox::MouseUp, [this](Qt::MouseButton b, QPoint p) { ListBox2MouseUp(b, p); });
    on(ListBox2, &ListBox::MouseMove, [this](Qt::MouseButtons, QPoint p) { TrackDrag(ListBox2, p); });
    on(ListBox3, &ListBox::Click, [this] { ListBox3Click(); });
    on(ListBox3, &ListBox::ContextPopup, [this](QPoint p) { ListBox3ContextPopup(p); });
    on(ListBox3, &ListBox::MouseDown, [this](Qt::MouseButton b, QPoint p) { ListBox3MouseDown(b, p); });
    on(ListBox3, &ListBox::MouseUp, [this](Qt::MouseButton b, QPoint p) { ListBox3MouseUp(b, p); });
    on(ListBox3, &ListBox::MouseMove, [this](Qt::MouseButtons, QPoint p) { TrackDrag(ListBox3, p); });
    on(ListBox4, &ListBox::Click, [this] { ListBox4Click(); });
    on(ListBox5, &ListBox::Click, [this] { ListBox5Click(); });
    for (ListBox* box : {ListBox1, ListBox2, ListBox3, ListBox4, ListBox5}) box->SetCommandKeys(&TForm1::IsCommandKey);

    on(Edit1, &Edit::DoubleClick, [this] { Edit1DblClick(); });
    on(Edit1, &Edit::Enter, [this] { Edit1Enter(); });
    on(Edit1, &Edit::Exit, [this] { Edit1Exit(); });
    on(Shape1, &Shape::MouseUp, [this](Qt::MouseButton b, QPoint) { Shape1MouseUp(b); });
    on(Shape2, &Shape::MouseUp, [this](Qt::MouseButton b, QPoint) { Shape2MouseUp(b); });
    on(Shape3, &Shape::MouseUp, [this](Qt::MouseButton b, QPoint) { Shape3MouseUp(b); });
    on(Shape4, &Shape::ContextPopup, [this](QPoint p) { Label6ContextPopup(p); });
    on(Label4, &Label::Click, [this] {
        HandlerRun("Label4Click");
        Label4Click();
    });
    on(Label6, &Label::Click, [this] {
        HandlerRun("Label6Click");
        Label6Click();
    });
    on(Label6, &Label::ContextPopup, [this](QPoint p) {
        HandlerRun("Label6ContextPopup");
        Label6ContextPopup(p);
    });
    on(RichEdit1, &RichEdit::MouseDown, [this](Qt::MouseButton) {
        HandlerRun("RichEdit1MouseDown");
        RichEdit1MouseDown();
    });

    on(Clear1, &QAction::triggered, [this](bool) { Clear1Click(); });
    on(Delete1, &QAction::triggered, [this](bool) { Delete1Click(); });
    on(Arrange1, &QAction::triggered, [this](bool) { Arrange1Click(); });
    on(ListRecordedSongs1, &QAction::triggered, [this](bool) { ListRecordedSongs1Click(); });
    on(PlayRecordedSong1, &QAction::triggered, [this](bool) { PlayRecordedSong1Click(); });
    on(StopRecordedSong1, &QAction::triggered, [this](bool) { StopRecordedSong1Click(); });
    for (QAction* item : {Overview1, CreateDataBase1, Playinga1, UsingSets1, PerformanceMode1,
                          SettingVoluemandCuePoints1, SongSearch1, Recording1, PlayingRecordedSongs1,
                          Enqueue1, ArrangeingSets1, KeyboardCommands1, QuestionsComplaints1})
        on(item, &QAction::triggered, [this, item](bool) { HelpItemClick(item); });
}

// ---- Errors -------------------------------------------------------------------------

void TForm1::Guarded(const std::function<void()>& step) {
    if (closed_) return;
    try {
        step();
    } catch (const std::exception& e) {
        if (Svc.Messages) Svc.Messages->ShowError(e.what());
    }
    FollowShowForLevel(); // the loudness worker keeps off the CPU while a song plays
    FollowShowForRemote();
}

void TForm1::Fail(const std::string& message) { throw std::runtime_error(message); }

void TForm1::LoadList(const std::string& path, StringList& list) {
    if (auto r = LoadListFile(path, list); !r.ok) Fail(r.error);
}

void TForm1::SaveList(const std::string& path, const TextList& list) {
    SaveFileSystem& fs = Svc.SaveFiles ? *Svc.SaveFiles : SaveFileSystem::System();
    if (auto r = SaveListFile(path, list, fs); !r.ok) Fail(r.error);
}

void TForm1::SetCaption(QLabel* label, const QString& text) {
    label->setText(text);
    if (!text.isEmpty()) label->resize(label->sizeHint().width(), label->height());
}

bool TForm1::ParkChecked() const { return RadioButton[11]->isChecked(); }

int TForm1::CheckedSet() const {
    for (int n = 1; n <= 10; ++n)
        if (RadioButton[n]->isChecked()) return n;
    return 0;
}

// ---- The surface ------------------------------------------------------------------

void TForm1::ResizeSurface(int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (surface_.width() == w && surface_.height() == h) return;
    QImage next(w, h, QImage::Format_RGBX8888);
    next.fill(Qt::black);
    if (!surface_.isNull()) {
        QPainter p(&next);
        p.drawImage(0, 0, surface_);
    }
    surface_ = std::move(next);
}

void TForm1::SetWidth(int w) { resize(std::max(w, 1), height()); }
void TForm1::SetHeight(int h) { resize(width(), std::max(h, 1)); }

void TForm1::DrawOnWindow(const QImage& image, int x, int y) {
    if (image.isNull()) return;
    {
        QPainter p(&surface_);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(x, y, image);
    }
    update(QRect(x, y, image.width(), image.height()));
}

void TForm1::FillWindowBlack(const QRect& r) {
    {
        QPainter p(&surface_);
        p.fillRect(r, Qt::black);
    }
    update(r);
    if (!S.IsPlaying) { // the song ended or was stopped
        lyricsOnWindow_ = false;
        if (LyricsWin) LyricsWin->SetBlank(true);
    }
}

void TForm1::TextOnWindow(int x, int y, const std::string& text, const QColor& colour, int pointSize) {
    QRect drawn;
    {
        QPainter p(&surface_);
        QFont f = font();
        f.setPointSize(pointSize);
        p.setFont(f);
        const QFontMetrics fm(f);
        const QString t = ToDisplay(text);
        drawn = QRect(x, y, fm.horizontalAdvance(t), fm.height());
        p.fillRect(drawn, Qt::black);
        p.setPen(colour);
        p.drawText(x, y + fm.ascent(), t);
    }
    update(drawn);
}

void TForm1::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    for (const QRect& r : PaintVideoFrame(p, e->region())) DrawImageInBands(p, r.topLeft(), surface_, r);
}

// ---- Window events ----------------------------------------------------------------

void TForm1::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    ResizeSurface(width(), height());
    if (inResize_) return;
    inResize_ = true;
    Guarded([this] { FormResize(); });
    inResize_ = false;
    if (stageLabel_) ShowStageStatus(); // keeps to the lyrics area's corner
}

void TForm1::closeEvent(QCloseEvent* e) {
    if (!closing_) {
        closing_ = true;
        Guarded([this] { FormClose(); });
    }
    e->accept();
    QApplication::quit(); // the main window's closing ends the application
}

void TForm1::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) Guarded([this] { FormActivate(); });
}

void TForm1::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The window counts as activated when it first appears, also where no window
    // manager hands it the focus.
    if (!activatedOnce_) {
        activatedOnce_ = true;
        QTimer::singleShot(0, this, [this] { Guarded([this] { FormActivate(); }); });
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return QWidget::eventFilter(watched, e);
    // Key preview: the window's key handlers see every key meant for one of its controls
    // first, once, and never consume it. A key comes to a window, which hands it to its
    // focused control (chosen before any handler runs, so a handler that moves the focus
    // does not move the key), and goes on up that control's parents while none takes it:
    // only the first control counts.
    if (watched->isWindowType()) {
        keyArriving_ = true;
        return false;
    }
    if (!std::exchange(keyArriving_, false)) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    const auto* key = static_cast<QKeyEvent*>(e);
    if (!w) return false;
    // A held key acts once: its auto-repeated presses and releases reach no handler.
    if (keyRepeats_.Repeated(e->type() == QEvent::KeyPress, key->nativeScanCode(), key->timestamp(),
                             key->isAutoRepeat())) {
        if (key->isAutoRepeat()) return false;
        // A repeat that came unmarked goes on marked, so that no control takes it for a
        // new press either (a button would go down and click on the next release).
        QKeyEvent marked(key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                         key->nativeModifiers(), key->text(), true, key->count());
        marked.setTimestamp(key->timestamp());
        QCoreApplication::sendEvent(w, &marked);
        return true;
    }
    // The lyrics window is the show's too: every key but its own works there as here.
    const QWidget* top = w->window();
    if (top != this && !(LyricsWin && top == LyricsWin && !LyricsWin->OwnKey(key->key()))) return false;
    if (e->type() == QEvent::KeyPress) {
        Guarded([&] {
            HandlerRun("FormKeyDown");
            FormKeyDown(key->key());
        });
    } else {
        Guarded([&] {
            HandlerRun("FormKeyUp");
            FormKeyUp(key->key());
        });
    }
    return false;
}

// ---- TForm2 -----------------------------------------------------------------------

TForm2::TForm2(TForm1* main) : QWidget(nullptr, Qt::FramelessWindowHint), main_(main) {
    setObjectName("Form2");
    setWindowTitle("Form2");
    resize(536, 348);
}

void TForm2::FormCreate() { setGeometry(0, 0, main_->Width(), main_->Height()); }

void TForm2::FormKeyDown(int key) {
    if (key == Qt::Key_Escape) {
        close();
        main_->close();
    }
}

void TForm2::keyPressEvent(QKeyEvent* e) {
    FormKeyDown(e->key());
    QWidget::keyPressEvent(e);
}

} // namespace lyrimo
