/*
 * The disk choice. Keyboard: the arrows choose in the list, Return takes
 * the disk, Escape leaves; each part has an accessible name.
 */
#include "diskchooser.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_font.h"
#include "messagedialog.h"
#include "screen_size.h"

/* The program's red card with white controls, as its message dialogs. */
static const char kChooserStyle[] = "diskchooser { background-color: #D10C0D; border-radius: 10px; }"
                                    "QLabel { color: #ffffff; }"
                                    "QListWidget { background-color: #ffffff; color: #D10C0D; border: none;"
                                    " border-radius: 10px; padding: 6px; outline: none; }"
                                    "QListWidget::item { padding: 6px; }"
                                    "QListWidget::item:selected { background-color: #D10C0D; color: #ffffff;"
                                    " border-radius: 6px; }"
                                    "QPushButton { background-color: #ffffff; color: #D10C0D; border: none;"
                                    " border-radius: 10px; min-width: 95px; min-height: 41px; }"
                                    "QPushButton:hover { color: rgb(170, 0, 0); }"
                                    "QPushButton:focus { outline: none; border: 3px solid rgb(110, 0, 0); }";

// parent is not the QDialog's parent; it is used only by open_over to place the dialog. shown
// keeps the list so that a row maps back to a disk's device.
diskchooser::diskchooser(QWidget *parent, const QList<SecureDiskInfo> &disks)
    : QDialog(nullptr), list(new QListWidget(this)), shown(disks)
{
    setWindowTitle(tr("Choose the disk"));
    setWindowModality(Qt::ApplicationModal);
    /* Over the page it interrupts, as wide as a message. */
    resize(page_width(), 300);
    open_over(this, parent);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(kChooserStyle));
    const QFont font = page_font();
    QLabel *question = new QLabel(tr("Several secure disks are plugged in. Which one do you want to use?"), this);
    question->setWordWrap(true);
    question->setFont(font);
    question->setBuddy(list);
    list->setFont(font);
    list->setAccessibleName(tr("Secure disks"));
    for (const SecureDiskInfo &disk : disks)
        list->addItem(describe(disk));
    // The first disk is current from the start, so Return takes it without any arrow key; with an
    // empty list the row stays -1 and chosen() returns empty.
    list->setCurrentRow(0);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setWordWrap(true);

    QPushButton *use = new QPushButton(tr("Use this disk"), this);
    QPushButton *cancel = new QPushButton(tr("cancel"), this);
    use->setObjectName(QStringLiteral("use_push_button"));
    cancel->setObjectName(QStringLiteral("cancel_push_button"));
    // As the default button, it is what Return takes while the focus is in the list.
    use->setDefault(true);
    use->setFont(font);
    cancel->setFont(font);
    connect(use, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Double-clicking a disk, or pressing Return on it, takes it just as the button does.
    connect(list, &QListWidget::itemActivated, this, &QDialog::accept);

    QHBoxLayout *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(use);
    QVBoxLayout *layout = new QVBoxLayout(this);
    layout->addWidget(question);
    layout->addWidget(list);
    layout->addLayout(buttons);
    // The focus starts in the list, so the arrow keys choose at once.
    list->setFocus();
}

QString diskchooser::describe(const SecureDiskInfo &disk)
{
    // 2048 sectors of 512 bytes make one MiB: 1,000,000 sectors show as "488 MiB", and 15,728,640
    // sectors (7680 MiB) show as "7.5 GiB".
    const double mib = static_cast<double>(disk.sectors) / 2048.0;
    const QString size = mib < 1024.0 ? tr("%1 MiB").arg(QLocale().toString(mib, 'f', 0))
                                      : tr("%1 GiB").arg(QLocale().toString(mib / 1024.0, 'f', 1));
    return tr("Serial number %1, %2, %3").arg(disk.serial, size, disk.device);
}

QString diskchooser::chosen() const
{
    const int row = list->currentRow();
    // A cancelled or closed dialog, or a row outside the list, gives an empty path, which ask()
    // passes on as no choice.
    if (result() != QDialog::Accepted || row < 0 || row >= shown.size())
        return QString();
    return shown.at(row).device;
}

QString diskchooser::ask(QWidget *parent, const QList<SecureDiskInfo> &disks)
{
    // exec() blocks until the user answers; the dialog lives on the stack, so chosen() is read
    // before it goes.
    diskchooser dialog(parent, disks);
    dialog.exec();
    return dialog.chosen();
}
