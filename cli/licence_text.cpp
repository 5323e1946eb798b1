/*
 * Build tool: the licence agreement as plain text, taken from the desktop
 * program's licence page (its form holds the one copy of the agreement),
 * for the command line to show before a first set-up.
 *
 * Usage: zv-licence-text FORM.ui OUT.txt
 */
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

/* The form's "html" property: the text browser's contents. */
QString form_html(QFile &v_form)
{
    QXmlStreamReader xml(&v_form);
    bool in_html = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("property"))
            in_html = xml.attributes().value(QStringLiteral("name")) == QLatin1String("html");
        else if (in_html && xml.isStartElement() && xml.name() == QLatin1String("string"))
            return xml.readElementText();
    }
    return QString();
}

/* Paragraphs and line breaks kept, every other tag and the head dropped. */
QString plain_text(QString v_html)
{
    v_html.remove(QRegularExpression(QStringLiteral("<head>.*</head>"),
                                     QRegularExpression::DotMatchesEverythingOption));
    v_html.remove(QRegularExpression(QStringLiteral("<!DOCTYPE[^>]*>")));
    v_html.replace(QRegularExpression(QStringLiteral("<br\\s*/?>")), QStringLiteral("\n"));
    v_html.replace(QRegularExpression(QStringLiteral("</p>")), QStringLiteral("\n\n"));
    v_html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    v_html.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    v_html.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    v_html.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    v_html.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    QStringList lines = v_html.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = line.trimmed();
    return lines.join(QLatin1Char('\n')).trimmed() + QLatin1Char('\n');
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: zv-licence-text FORM.ui OUT.txt\n");
        return 2;
    }
    QFile form(QString::fromLocal8Bit(argv[1]));
    if (!form.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "zv-licence-text: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString text = plain_text(form_html(form));
    if (text.trimmed().isEmpty()) {
        fprintf(stderr, "zv-licence-text: no licence text in %s\n", argv[1]);
        return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fprintf(stderr, "zv-licence-text: cannot write %s\n", argv[2]);
        return 1;
    }
    out.write(text.toUtf8());
    return out.error() == QFileDevice::NoError ? 0 : 1;
}
