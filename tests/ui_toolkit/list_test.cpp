// Rows with tags: sorting by a compare function, mouse input to the rows, skin images.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QTest>
#include <QTreeView>

#include "tests/ui_toolkit/recording_window.h"
#include "ui/toolkit/list_view.h"
#include "ui/toolkit/modal_loops.h"

namespace orvalen::toolkit::test {
namespace {

// Fills the skin's server list with five rows whose tags, 10 to 14, differ from their row numbers
// 0 to 4, so a mix-up of tag and row shows in the results. The order by tag is also not the order
// by delay, which gives the sorts something to do.
class ListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearQuitMessage();
        ASSERT_TRUE(w.CreateMain());
        QApplication::processEvents();
        list = w.FindControl("ListOfServers");
        ASSERT_NE(list, nullptr);
        // tag, delay: two rows share a delay, to see that equal rows keep their order.
        const std::pair<int, int> rows[] = {{10, 37}, {11, 5}, {12, 99}, {13, 37}, {14, 0}};
        for (const auto& [tag, delay] : rows) {
            ListAddRow(
                list, tag,
                {{2, QStringLiteral("线路%1").arg(tag)}, {9, QStringLiteral("%1ms").arg(delay)}});
        }
        // Whatever the setup raised is dropped, so a test's checks on notes concern its own
        // actions.
        w.notes.clear();
    }
    // Lists the tags from top to bottom, which is how the tests see the order of the rows.
    std::vector<int> Tags() {
        std::vector<int> tags;
        for (int row = 0; row < ListRowCount(list); ++row) {
            tags.push_back(ListRowTag(list, row));
        }
        return tags;
    }
    static int Delay(const ListRow& row) {
        // Works on a copy, since QString::remove changes the string it is called on. "37ms"
        // becomes "37" and then 37; a row without text in column 9 gives 0.
        return QString(row.Text(9)).remove(QStringLiteral("ms")).toInt();
    }
    RecordingWindow w;
    QObject* list = nullptr;
};

TEST_F(ListTest, RowsKeepTheirTagAndTexts) {
    EXPECT_EQ(Tags(), (std::vector<int>{10, 11, 12, 13, 14}));
    EXPECT_EQ(ListRowText(list, 2, 9), QStringLiteral("99ms"));
    EXPECT_EQ(ListRowText(list, 2, 7), QString());
    // Rows run from 0 to 4, so 5 is the first one past the end, and it answers -1 instead of
    // failing.
    EXPECT_EQ(ListRowTag(list, 5), -1);
    EXPECT_EQ(ListAddRow(w.FindControl("ComboOfProvince"), 1, {}), -1);
}

TEST_F(ListTest, SetRowsReplacesEveryRowAtOnceAndRaisesNothing) {
    // A row is selected first, and its note dropped, so that the checks after ListSetRows prove
    // two things: the selection goes away with the old rows, and it goes without a note.
    ListSelectRow(list, 1);
    w.notes.clear();
    ListRows rows;
    rows.Add(7, {{9, QStringLiteral("5ms")}});
    // Columns the rows before had no text in.
    rows.Add(8, {{2, QStringLiteral("甲")}, {26, QStringLiteral("3%")}});
    rows.Add(9, {{26, QStringLiteral("1%")}, {9, QStringLiteral("7ms")}});
    ASSERT_TRUE(ListSetRows(list, std::move(rows)));
    EXPECT_EQ(Tags(), (std::vector<int>{7, 8, 9}));
    // The rows fill different columns and in different order. The empty cells matter as much as
    // the filled ones: (0, 2) held a text before the replacement and must not show it any more.
    const struct {
        int row, column;
        const char* text;
    } cells[] = {{0, 9, "5ms"}, {0, 2, ""}, {0, 26, ""},   {1, 2, "甲"},
                 {1, 26, "3%"}, {1, 9, ""}, {2, 26, "1%"}, {2, 9, "7ms"}};
    for (const auto& c : cells) {
        EXPECT_EQ(ListRowText(list, c.row, c.column), QString::fromUtf8(c.text))
            << c.row << "," << c.column;
    }
    EXPECT_EQ(ListSelectedTag(list), -1);
    EXPECT_TRUE(w.notes.empty());
    // Cells take their column's alignment: the name column is left-aligned, the others centred.
    auto* model = w.FindControl<QTreeView>("ListOfServers")->model();
    EXPECT_EQ(model->index(1, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignLeading | Qt::AlignVCenter);
    EXPECT_EQ(model->index(1, 26).data(Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::Alignment(Qt::AlignCenter));
    EXPECT_FALSE(ListSetRows(w.FindControl("ComboOfProvince"), ListRows()));
}

TEST_F(ListTest, SortRowsOrdersByTheCompareFunctionAndClearsTheSelection) {
    ListSelectRow(list, 2);
    w.notes.clear();
    // Delays by tag are 10: 37, 11: 5, 12: 99, 13: 37, 14: 0. Ascending gives 0, 5, 37, 37, 99,
    // that is 14, 11, 10, 13, 12, with 10 still ahead of 13.
    ASSERT_TRUE(
        ListSortRows(list, [](const ListRow& a, const ListRow& b) { return Delay(a) - Delay(b); }));
    EXPECT_EQ(Tags(), (std::vector<int>{14, 11, 10, 13, 12}));
    EXPECT_EQ(ListSelectedTag(list), -1);
    EXPECT_TRUE(w.notes.empty());  // sorting raises no "itemselect"

    ListSortRows(list, [](const ListRow& a, const ListRow& b) { return Delay(b) - Delay(a); });
    // Not simply the former order reversed: 10 and 13 tie at 37 and keep their order, where a
    // reversal would put 13 first.
    EXPECT_EQ(Tags(), (std::vector<int>{12, 10, 13, 11, 14}));
    // A compare that calls every pair equal leaves the order alone.
    ListSortRows(list, [](const ListRow&, const ListRow&) { return 0; });
    EXPECT_EQ(Tags(), (std::vector<int>{12, 10, 13, 11, 14}));
    // Texts travel with their rows.
    EXPECT_EQ(ListRowText(list, 0, 2), QStringLiteral("线路12"));
}

TEST_F(ListTest, SortRowsByTag) {
    // Here the compare function gets the tags alone. Even tags yield 0 and odd ones 1, so 10, 12,
    // 14 come before 11, 13, each group in its earlier order.
    ListSortRowsByTag(list, [](int a, int b) { return (a % 2) - (b % 2); });  // even tags first
    EXPECT_EQ(Tags(), (std::vector<int>{10, 12, 14, 11, 13}));
}

TEST_F(ListTest, RowsIgnoreTheMouseWhileSwitchedOff) {
    w.show();
    auto* tree = w.FindControl<QTreeView>("ListOfServers");
    SelectTab(w.FindControl("TabOfMainWnd"), 2);
    QApplication::processEvents();
    // Taken only after the list's tab is selected and events are processed, because the click
    // needs the row's place in the final layout.
    const QPoint row1 = tree->visualRect(tree->model()->index(1, 2)).center();

    ListSetRowsMouseEnabled(list, false);
    EXPECT_FALSE(ListRowsMouseEnabled(list));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, row1);
    // The header is tried as well, 5 pixels into column 9, since a click there must not raise a
    // note either.
    QTest::mouseClick(tree->header()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(tree->header()->sectionViewportPosition(9) + 5, 5));
    EXPECT_EQ(ListSelectedRow(list), -1);
    EXPECT_TRUE(w.notes.empty());

    ListSetRowsMouseEnabled(list, true);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, row1);
    EXPECT_EQ(ListSelectedTag(list), 11);
    ASSERT_EQ(w.notes.size(), 1u);
    EXPECT_EQ(w.notes[0].type, QLatin1String(kItemSelect));
    // The note carries the row number, 1, and not the tag, which is 11.
    EXPECT_EQ(w.notes[0].wParam, 1);
}

TEST(SkinImageTest, SkinImageNamesMapToTheSkinsResourcesOnly) {
    const struct {
        const char* name;
        const char* resource;
    } cases[] = {
        {"img\\load3.png", ":/skin/img/load3.png"},
        {"img/load11.png", ":/skin/img/load11.png"},
        {"img\\load12.png", ""},       // no such frame
        {"img\\..\\MainWnd.xml", ""},  // leaves the image folder upwards
        {"..\\skin\\img\\load0.png", ""},
        {"/etc/passwd", ""},
        {":/skin/img/load0.png", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SkinImageResource(QString::fromUtf8(c.name)), QString::fromUtf8(c.resource))
            << c.name;
    }
}

TEST(SkinImageTest, BackgroundImageIsDrawnOnThePlainLoadingLayout) {
    ClearQuitMessage();
    RecordingWindow w;
    ASSERT_TRUE(w.CreateMain());
    auto* loading = w.FindControl<QWidget>("LayOutOfLoading");
    ASSERT_NE(loading, nullptr);
    loading->parentWidget()->show();  // the bottom bar is hidden by the skin
    w.show();
    QApplication::processEvents();
    // Draws the layout afresh and counts pixels strong in red and green but weak in blue, the
    // colour the loading image brings in.
    auto yellowPixels = [loading] {
        const QImage image = loading->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += (c.red() > 200 && c.green() > 180 && c.blue() < 90) ? 1 : 0;
            }
        }
        return count;
    };
    // The plain layout has to count 0, otherwise the later counts would not prove that the image
    // was drawn.
    EXPECT_EQ(yellowPixels(), 0);
    EXPECT_TRUE(SetBkImage(loading, QStringLiteral("img\\load5.png")));
    EXPECT_GT(yellowPixels(), 10);
    EXPECT_FALSE(SetBkImage(loading, QStringLiteral("img\\nope.png")));
    EXPECT_GT(yellowPixels(), 10);  // an unknown image leaves the frame shown
    // An empty name is a valid request that takes the image away, unlike an unknown name, which is
    // refused and changes nothing.
    EXPECT_TRUE(SetBkImage(loading, QString()));
    EXPECT_EQ(yellowPixels(), 0);
}

}  // namespace
}  // namespace orvalen::toolkit::test
