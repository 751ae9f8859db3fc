// The main window's skin as drawn: where texts and controls land, measured on the window's own
// picture, as a screenshot would show them.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <cmath>

#include "tests/ui_toolkit/recording_window.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/list_view.h"
#include "ui/toolkit/modal_loops.h"

namespace orvalen::toolkit::test {
namespace {

constexpr int kPageMain = 2;
constexpr int kPageNotice = 1;

class SkinGeometryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearQuitMessage();
        ASSERT_TRUE(w.CreateMain());
        w.show();
        QApplication::processEvents();
    }
    template <typename T>
    T* Get(const char* name) {
        T* control = w.FindControl<T>(QString::fromUtf8(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    // A control's rectangle in the window.
    QRect InWindow(const QWidget* control) const {
        return QRect(control->mapTo(&w, QPoint(0, 0)), control->size());
    }
    RecordingWindow w;
};

// The middle of what is drawn in area other than its background (the colour most of its pixels
// have): where a text's middle lands. NaN when nothing else is drawn there.
double DrawnMiddle(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    const QColor b(background);
    int first = -1;
    int last = -1;
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor c(image.pixel(x, y));
            const int distance = std::abs(c.red() - b.red()) + std::abs(c.green() - b.green()) +
                                 std::abs(c.blue() - b.blue());
            if (distance > 90) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? std::nan("") : (first + last) / 2.0;
}

// The tool row keeps its gaps whether the line type shows (a gold account) or not: the search
// field never touches its button, and nothing is squeezed below its size.
TEST_F(SkinGeometryTest, TheToolRowKeepsItsGapsWithAndWithoutTheLineType) {
    SelectTab(w.FindControl("TabOfMainWnd"), kPageMain);
    const char* const row[] = {"ComboOfLineType", "ComboOfProvince", "BtnOfRefresh", "EditOfSearch",
                               "BtnOfSearch"};
    for (const bool lineType : {false, true}) {
        SCOPED_TRACE(lineType ? "line type shown" : "line type hidden");
        SetVisible(w.FindControl("ComboOfLineType"), lineType);
        QApplication::processEvents();
        const QRect panel = InWindow(Get<QWidget>("RightPanel"));
        const QWidget* previous = nullptr;
        for (const char* name : row) {
            auto* control = Get<QWidget>(name);
            if (!control->isVisible()) {
                continue;
            }
            const QRect at = InWindow(control);
            EXPECT_EQ(at.height(), 35) << name;
            EXPECT_GE(at.width(), control->minimumWidth()) << name;
            if (previous != nullptr) {
                EXPECT_GE(at.left() - InWindow(previous).right() - 1, 8) << name;
            }
            previous = control;
        }
        EXPECT_EQ(InWindow(Get<QWidget>("BtnOfSearch")).left() -
                      InWindow(Get<QWidget>("EditOfSearch")).right() - 1,
                  8);
        // The search field is as wide as it may be where there is room; it gives way to the line
        // type, not its gap.
        if (!lineType) {
            EXPECT_EQ(Get<QWidget>("EditOfSearch")->width(),
                      Get<QWidget>("EditOfSearch")->maximumWidth());
        }
        // The row ends at the list's right edge, inside the panel's margin.
        EXPECT_EQ(InWindow(Get<QWidget>("BtnOfSearch")).right(),
                  InWindow(Get<QWidget>("ListOfServers")).right());
        EXPECT_LE(InWindow(Get<QWidget>("BtnOfSearch")).right(), panel.right() - 14);
    }
}

// Each header's text stands over its column's texts, both centred, measured where they are drawn;
// also beside a column that shows the sort arrow.
TEST_F(SkinGeometryTest, HeaderTextsStandOverTheirColumns) {
    SelectTab(w.FindControl("TabOfMainWnd"), kPageMain);
    QObject* list = w.FindControl("ListOfServers");
    ListAddRow(list, 0,
               {{2, QStringLiteral("北京东城")},
                {7, QStringLiteral("混拨线路")},
                {9, QStringLiteral("37ms")},
                {18, QStringLiteral("L2TP | PPTP")},
                {26, QStringLiteral("21%")}});
    auto* view = qobject_cast<QTreeView*>(list);
    ASSERT_NE(view, nullptr);
    QHeaderView* header = view->header();
    for (const int sorted : {-1, 9}) {
        SCOPED_TRACE(testing::Message() << "sorted by " << sorted);
        ListSetSortIndicator(list, sorted, true);
        QApplication::processEvents();
        const QImage image = w.grab().toImage();
        for (const int column : {7, 9, 18, 26}) {
            if (column == sorted) {
                continue;
            }
            SCOPED_TRACE(column);
            const QRect section(
                header->viewport()->mapTo(&w, QPoint(header->sectionViewportPosition(column), 0)),
                QSize(header->sectionSize(column), header->height()));
            const QRect cell = view->visualRect(view->model()->index(0, column))
                                   .translated(view->viewport()->mapTo(&w, QPoint(0, 0)));
            EXPECT_EQ(section.left(), cell.left());
            EXPECT_EQ(section.width(), cell.width());
            const double heading = DrawnMiddle(image, section.adjusted(1, 2, -1, -2));
            const double texts = DrawnMiddle(image, cell.adjusted(1, 2, -1, -2));
            ASSERT_FALSE(std::isnan(heading));
            ASSERT_FALSE(std::isnan(texts));
            EXPECT_NEAR(heading, texts, 1.0);
        }
    }
}

// A combo box's pop-up rows are as tall as the list's rows.
TEST_F(SkinGeometryTest, ComboPopUpRowsAreAsTallAsTheListsRows) {
    SelectTab(w.FindControl("TabOfMainWnd"), kPageMain);
    QObject* list = w.FindControl("ListOfServers");
    ListAddRow(list, 0, {{2, QStringLiteral("北京东城")}});
    QApplication::processEvents();
    auto* view = qobject_cast<QTreeView*>(list);
    const int listRow = view->visualRect(view->model()->index(0, 2)).height();
    EXPECT_EQ(listRow, 30);
    for (const char* name : {"ComboOfReconnectTimes", "ComboOfHotKey"}) {
        SCOPED_TRACE(name);
        auto* combo = Get<QComboBox>(name);
        combo->showPopup();
        QApplication::processEvents();
        const QRect first = combo->view()->visualRect(combo->model()->index(0, 0));
        const QRect second = combo->view()->visualRect(combo->model()->index(1, 0));
        combo->hidePopup();
        EXPECT_EQ(first.height(), listRow);
        EXPECT_EQ(second.top(), first.bottom() + 1);
    }
}

// The notice page's button is one yellow bar, with the focus too: the focus ring does not draw a
// second, blue button over it.
TEST_F(SkinGeometryTest, TheNoticeButtonIsOneYellowBarWithOrWithoutTheFocus) {
    SelectTab(w.FindControl("TabOfMainWnd"), kPageNotice);
    auto* button = Get<QPushButton>("BtnOfReturnMainTab");
    for (const bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        if (focused) {
            w.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
            button->setFocus(Qt::TabFocusReason);
        } else {
            button->clearFocus();
        }
        QApplication::processEvents();
        ASSERT_EQ(button->hasFocus(), focused);
        const QImage image = w.grab().toImage();
        const QRect at = InWindow(button);
        // Inside its edge (where a focus ring may be), left of and above and below the text: the
        // bar's yellow.
        for (const QPoint p :
             {QPoint(at.left() + 8, at.center().y()), QPoint(at.center().x(), at.top() + 4),
              QPoint(at.center().x(), at.bottom() - 4)}) {
            const QColor c(image.pixel(p));
            EXPECT_GT(c.red(), 200) << p.x() << "," << p.y();
            EXPECT_GT(c.green(), 170) << p.x() << "," << p.y();
            EXPECT_LT(c.blue(), 120) << p.x() << "," << p.y();
        }
    }
}

// The notice page shows no picture the server did not give: no stand-in image.
TEST_F(SkinGeometryTest, TheNoticePageShowsNoStandInPicture) {
    SelectTab(w.FindControl("TabOfMainWnd"), kPageNotice);
    QApplication::processEvents();
    auto* picture = Get<QLabel>("LabOfNoticePicture");
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->pixmap().isNull());
    EXPECT_FALSE(picture->isVisible());
}

// Message boxes take their icons from the skin (drawn as its other images are), not the toolkit's
// old bitmaps.
TEST_F(SkinGeometryTest, MessageBoxIconsAreTheSkins) {
    const struct {
        QMessageBox::Icon icon;
        const char* image;
    } icons[] = {
        {QMessageBox::Information, "img/msg_information.png"},
        {QMessageBox::Question, "img/msg_question.png"},
        {QMessageBox::Warning, "img/msg_warning.png"},
        {QMessageBox::Critical, "img/msg_error.png"},
    };
    for (const auto& i : icons) {
        SCOPED_TRACE(i.image);
        // Owned by the window, as the window's boxes are: it takes the window's style sheet.
        QMessageBox box(i.icon, QStringLiteral("提示"), QStringLiteral("要退出么？"),
                        QMessageBox::Ok, &w);
        box.ensurePolished();
        const QImage shown =
            box.iconPixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage skin(SkinImageResource(QString::fromLatin1(i.image)));
        ASSERT_FALSE(skin.isNull());
        EXPECT_EQ(shown,
                  skin.scaled(shown.size()).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

}  // namespace
}  // namespace orvalen::toolkit::test
