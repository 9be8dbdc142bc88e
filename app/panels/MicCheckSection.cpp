/*
 * Builds the Mic Check card as three pages stacked in one column inside a ControlSection, and
 * wires each control to one MicCheck call. Every MicCheck signal it listens to triggers refresh,
 * which alone sets the visible page, the bars, the play symbol and name, and the picker. The
 * constructor calls refresh once, so the card matches the mic check's state before any signal
 * arrives.
 */
#include "app/panels/MicCheckSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/audio/MicCheck.h"
#include "app/panels/ControlSection.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/SmoothProgressBar.h"
#include "platform/desktop/SymbolImage.h"

namespace orvella {

namespace {

// Makes a margin-less page and returns its column through the reference, so after each call the
// caller's column fills the page just made.
QWidget* page(QVBoxLayout*& column) {
  auto* w = new QWidget;
  column = new QVBoxLayout(w);
  column->setContentsMargins(0, 0, 0, 0);
  return w;
}

// The picker's segment texts come from MicCheck's raw values. Index 0 is raw and index 1 is
// processed, the same order that the selected handler and refresh use.
QString sourceLabel(MicCheck::Source source) { return QString::fromStdString(MicCheck::rawValue(source)); }

}  // namespace

MicCheckSection::MicCheckSection(MicCheck& micCheck, QWidget* parent) : QWidget(parent), micCheck_(micCheck) {
  auto* content = new QWidget;
  auto* pages = new QVBoxLayout(content);
  pages->setContentsMargins(0, 0, 0, 0);

  QVBoxLayout* column = nullptr;
  idle_ = page(column);
  record_ = new QPushButton(tr("Record Mic Check"));
  PanelStyle::setControlSize(record_, ControlSize::small);
  column->addWidget(record_, 0, Qt::AlignLeft);
  // %lld matches kSeconds' long long type, so the hint reads "Records 8 seconds".
  column->addWidget(PanelStyle::caption(
      tr("Records %1 seconds, then plays the raw take right back. Flip to Processed while listening to hear exactly "
         "what your chain does — safe on speakers, unlike Monitor.")
          .arg(QString::asprintf("%lld", kSeconds))));
  pages->addWidget(idle_);

  recording_ = page(column);
  auto* recordRow = new QHBoxLayout;
  recordRow->setSpacing(8);
  recordBar_ = new SmoothProgressBar;
  stopRecording_ = new QPushButton(tr("Stop"));
  PanelStyle::setControlSize(stopRecording_, ControlSize::mini);
  // The stretch factor 1 gives the bar all the row's free width, and Stop keeps its own size.
  recordRow->addWidget(recordBar_, 1);
  recordRow->addWidget(stopRecording_);
  column->addLayout(recordRow);
  column->addWidget(PanelStyle::caption(tr("Speak normally — recording the raw mic and the processed chain…")));
  pages->addWidget(recording_);

  take_ = page(column);
  auto* takeRow = new QHBoxLayout;
  takeRow->setSpacing(8);
  play_ = new QToolButton;
  PanelStyle::setControlSize(play_, ControlSize::small);
  source_ = new SegmentedPicker({sourceLabel(MicCheck::Source::raw), sourceLabel(MicCheck::Source::processed)},
                                ControlSize::mini);
  source_->setFixedWidth(150);
  source_->setAccessibleName(tr("Playback"));
  source_->setToolTip(tr("Switch mid-playback — same moment, before and after the chain."));
  rerecord_ = new QPushButton(tr("Re-record"));
  PanelStyle::setControlSize(rerecord_, ControlSize::mini);
  takeRow->addWidget(play_);
  takeRow->addWidget(source_);
  takeRow->addStretch(1);
  takeRow->addWidget(rerecord_);
  column->addLayout(takeRow);
  playBar_ = new SmoothProgressBar;
  column->addWidget(playBar_);
  pages->addWidget(take_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  card_ = new ControlSection(tr("Mic Check"), content, this);
  outer->addWidget(card_);

  // Record and Re-record both call record(). Whether a recording may start, for example while a
  // take plays, is decided by MicCheck and not here.
  connect(record_, &QPushButton::clicked, this, [this] { micCheck_.record(); });
  connect(stopRecording_, &QPushButton::clicked, this, [this] { micCheck_.stopRecording(); });
  connect(rerecord_, &QPushButton::clicked, this, [this] { micCheck_.record(); });
  // Decided by the state at the moment of the click, not by the symbol drawn earlier.
  connect(play_, &QToolButton::clicked, this, [this] {
    if (micCheck_.state() == MicCheck::State::playing) {
      micCheck_.stopPlayback();
    } else {
      micCheck_.play();
    }
  });
  // Any index other than 0 selects processed, so the segment order built above must stay raw
  // first.
  connect(source_, &SegmentedPicker::selected, this, [this](int index) {
    micCheck_.setSource(index == 0 ? MicCheck::Source::raw : MicCheck::Source::processed);
  });
  // A braced list of member pointers needs one element type, so all four signals share a
  // signature. refresh takes no arguments, so whatever the signals carry is dropped.
  for (auto signal : {&MicCheck::stateChanged, &MicCheck::recordProgressChanged, &MicCheck::playProgressChanged,
                      &MicCheck::sourceChanged}) {
    connect(&micCheck_, signal, this, &MicCheckSection::refresh);
  }
  refresh();
}

void MicCheckSection::refresh() {
  const MicCheck::State state = micCheck_.state();
  const bool playing = state == MicCheck::State::playing;
  // The page of the state, and the control that carries on what the user did on the page before:
  // the focus goes there before that page hides, rather than on to the next card.
  struct Page {
    QWidget* page;
    QWidget* lead;
  };
  // Any state other than idle or recording, such as recorded or playing, falls through to the take
  // page.
  const Page pages[] = {{idle_, record_}, {recording_, stopRecording_}, {take_, play_}};
  const Page& shown = state == MicCheck::State::idle        ? pages[0]
                      : state == MicCheck::State::recording ? pages[1]
                                                            : pages[2];
  // The new page becomes visible before the others hide, because a hidden widget cannot take the
  // focus that handFocusOver passes to its lead control.
  shown.page->setVisible(true);
  for (const Page& other : pages) {
    if (other.page == shown.page) continue;
    PanelStyle::handFocusOver(other.page, shown.lead);
    other.page->setVisible(false);
  }
  // The bar is updated even while its page is hidden, so it holds the current value whenever that
  // page shows.
  recordBar_->setValue(micCheck_.recordProgress());

  // The symbol and its tint are chosen anew on every refresh, so a palette change shows at the
  // next state or progress signal.
  play_->setIcon(desktop::SymbolImage::icon(playing ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"),
                                            palette().color(QPalette::ButtonText)));
  // A symbol only: its help text is its name.
  const QString playTitle = playing ? tr("Stop playback") : tr("Play the take");
  play_->setToolTip(playTitle);
  // The name is set only when it differs, so the many progress refreshes during playback leave it
  // untouched.
  if (play_->accessibleName() != playTitle) play_->setAccessibleName(playTitle);
  // The picker mirrors MicCheck's source, so a choice made during one playback stays selected for
  // the next.
  source_->setCurrentIndex(micCheck_.source() == MicCheck::Source::raw ? 0 : 1);
  // The playback bar shows only while playing. In the recorded state the take page shows without
  // it.
  playBar_->setVisible(playing);
  playBar_->setValue(micCheck_.playProgress());
}

}  // namespace orvella
