// The preview's child window: paints the published picture at its top-left
// corner, black where there is none. It has no controls and takes no input.
// User-interface thread only.
#pragma once

#include <QWidget>
#include <memory>

class CPreviewSurface;

class CPreviewWidget : public QWidget {
    Q_OBJECT
public:
    CPreviewWidget(QWidget* parent, std::shared_ptr<CPreviewSurface> surface);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<CPreviewSurface> surface;
};
