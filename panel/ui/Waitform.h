#pragma once
// TFormWait: the one "please wait" window. A fixed-size tool dialog without a
// close button, always on top, centred on its owner when shown, with the
// application title as caption, a text (LabelInfo, initially
// "Please wait...") and a bar (MyProgressBar).
//
// Direct use: set the text and the bar through the methods below (each
// repaints at once, because the main thread is busy while the window is up and
// no paint events run), show() and hide(). Each showing starts the bar at 0.
//
// Event use: qz::ProgressEvent (ProgressEvents.h) SetMax sets position 0 and
// maximum = value; SetPos sets the position. Both repaint before returning.
// Main thread only.

#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;

namespace Ui {
class TFormWait;
}

namespace qz {

class TFormWait : public QWidget {
    Q_OBJECT
public:
    explicit TFormWait(QWidget* owner = nullptr);
    ~TFormWait() override;

    QLabel* LabelInfo() const;
    QProgressBar* MyProgressBar() const;

    void setInfo(const QString& text);
    // min <= max; position is clamped by the bar.
    void setRange(int minimum, int maximum);
    void setPosition(int position);

    // Showing paints at once: the text set while hidden must be on screen
    // although the thread that shows the window runs no events until it
    // hides it again.
    void setVisible(bool visible) override;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    std::unique_ptr<Ui::TFormWait> ui_;
};

} // namespace qz
