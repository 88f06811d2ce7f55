#pragma once

#include <QObject>

#include <memory>

namespace desktop {

// Whether the desktop composites windows, so that a translucent window's
// transparent pixels show what lies behind it. Without a compositor they
// show as black.
class CompositorWatch : public QObject {
    Q_OBJECT

  public:
    ~CompositorWatch() override = default;

    bool is_compositing() const { return compositing; }

  signals:
    void compositing_changed(bool compositing);

  protected:
    explicit CompositorWatch(bool compositing, QObject *parent = nullptr)
        : QObject(parent)
        , compositing(compositing)
    {
    }

    // Emits compositing_changed only when the state really changes.
    void set_compositing(bool now);

  private:
    Q_DISABLE_COPY_MOVE(CompositorWatch)

    bool compositing;
};

// A watch whose answer never changes: the desktops that always composite
// (Wayland, Windows) and the tests.
std::unique_ptr<CompositorWatch> create_steady_compositor_watch(bool compositing);

// The watch for the platform the program runs on, chosen at run time where
// one build serves several. Needs the GUI application to exist.
std::unique_ptr<CompositorWatch> create_platform_compositor_watch();

} // namespace desktop
