/*
 * The new-password rule, apart from the pages so that a program without
 * widgets checks the same.
 */
#include "password_rule.h"

#include <QRegularExpression>

bool IsMatchRegX(const QString &text)
{
    static const QRegularExpression rule(QStringLiteral("^(?=.*[a-zA-Z])(?=.*[0-9]).{8,16}$"));
    const QRegularExpressionMatch match = rule.match(text);
    return match.hasMatch() && match.capturedLength() == text.length();
}
