#include "platform/qt/qt_translation.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>

namespace orvalen::platform {
namespace {

// What the box's standard buttons read, in the order asked for.
QStringList ButtonTexts(const QList<QMessageBox::StandardButton>& buttons) {
    QMessageBox box;
    QMessageBox::StandardButtons all;
    for (QMessageBox::StandardButton b : buttons) {
        all |= b;
    }
    box.setStandardButtons(all);
    QStringList texts;
    for (QMessageBox::StandardButton b : buttons) {
        QAbstractButton* button = box.button(b);
        texts << (button != nullptr ? button->text() : QStringLiteral("(none)"));
    }
    return texts;
}

// Each test case runs in a process of its own: nothing was loaded before this one.
TEST(QtTranslation, MessageBoxButtonsReadInChinese) {
    const QList<QMessageBox::StandardButton> buttons = {QMessageBox::Ok, QMessageBox::Cancel,
                                                        QMessageBox::Yes, QMessageBox::No};
    // Qt's built-in English first, so the change below is the loading's doing.
    EXPECT_EQ(ButtonTexts(buttons), (QStringList{"OK", "Cancel", "&Yes", "&No"}));

    ASSERT_TRUE(InstallQtTranslation());
    EXPECT_EQ(ButtonTexts(buttons),
              (QStringList{QString::fromUtf8("确定"), QString::fromUtf8("取消"),
                           QString::fromUtf8("是(&Y)"), QString::fromUtf8("否(&N)")}));
}

}  // namespace
}  // namespace orvalen::platform
