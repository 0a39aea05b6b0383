#pragma once

#include <QFont>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

class QVariantAnimation;

namespace lorvane {

// A segmented picker: one segment per option on a rounded well, with a white
// mark behind the chosen one that slides to a newly chosen segment (or jumps,
// when the picker does not animate). The owner gives the selection; a click
// on a segment takes it as the selection and reports its value, even when it
// was already chosen. A selection that matches no option shows no mark. The
// picker keeps every segment at its ideal width and never stretches, unless
// it is given a width, which its segments then share equally.
class LPSegmented : public QWidget {
    Q_OBJECT

public:
    struct Option {
        QVariant value;
        QString title;
    };

    LPSegmented(std::vector<Option> options, const QVariant& selection, bool animates, QWidget* parent = nullptr);

    // The owner's write: shown (slid to, when animating), not reported back.
    void setSelection(const QVariant& selection);
    QVariant selection() const { return selection_; }
    // New titles for the segments, in order (a change of language); the
    // values and the selection stay.
    void setTitles(const std::vector<QString>& titles);
    std::vector<QString> titles() const;
    // At least `width` wide, in segments of one width (each still wide enough
    // for its title); 0 goes back to the ideal widths.
    void setSharedWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // A click chose `value`.
    void selectionWritten(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int selectedIndex() const;
    QFont fontFor(int index) const;
    qreal idealWidth(int index) const;
    qreal segmentWidth(int index) const;
    qreal segmentHeight() const;
    QRectF segmentRect(int index) const;
    int segmentAt(const QPointF& point) const;
    QRectF thumbRect() const;

    std::vector<Option> options_;
    QVariant selection_;
    bool animates_;
    int sharedWidth_ = 0;
    int pressed_ = -1;
    QRectF thumbStart_;
    qreal slide_ = 1;
    QVariantAnimation* slider_;
};

// The picker over options of one value type T, for callers that want their
// values back typed.
template <typename T>
class LPTypedSegmented {
public:
    LPTypedSegmented(const std::vector<std::pair<T, QString>>& options, const T& selection, bool animates,
                     QWidget* parent = nullptr)
        : picker_(new LPSegmented(wrapped(options), QVariant::fromValue(selection), animates, parent)) {}

    LPSegmented* widget() const { return picker_; }
    void setSelection(const T& selection) { picker_->setSelection(QVariant::fromValue(selection)); }
    // Calls `chosen` with the value of every clicked segment while `context` lives.
    template <typename Function>
    void onChosen(QObject* context, Function chosen) {
        QObject::connect(picker_, &LPSegmented::selectionWritten, context,
                         [chosen](const QVariant& value) { chosen(value.value<T>()); });
    }

private:
    static std::vector<LPSegmented::Option> wrapped(const std::vector<std::pair<T, QString>>& options) {
        std::vector<LPSegmented::Option> result;
        for (const auto& [value, title] : options) result.push_back({QVariant::fromValue(value), title});
        return result;
    }

    LPSegmented* picker_;
};

}  // namespace lorvane
