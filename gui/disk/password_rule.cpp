/*
 * The new-password and prompt rules, apart from the pages so that a
 * program without widgets checks the same.
 */
#include "password_rule.h"

#include <QRegularExpression>

namespace {

/* A character that no field of the program can hold or show: a control or
 * format character, half of a surrogate pair (beyond the BMP). */
bool unfit_for_a_field(QChar v_char)
{
    switch (v_char.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return true;
    default:
        return false;
    }
}

/* A character of a script typed through an input method, which the
 * password fields keep off. */
bool needs_input_method(QChar v_char)
{
    switch (v_char.script()) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
    case QChar::Script_Yi:
        return true;
    default:
        return false;
    }
}

} // namespace

bool IsMatchRegX(const QString &text)
{
    static const QRegularExpression rule(QStringLiteral("^(?=.*[a-zA-Z])(?=.*[0-9])"));
    if (text.length() < ZV_PASSWORD_MIN_CHARS || text.length() > ZV_PASSWORD_MAX_CHARS)
        return false;
    for (const QChar c : text)
        if (unfit_for_a_field(c) || needs_input_method(c))
            return false;
    return rule.match(text).hasMatch();
}

bool prompt_follows_rule(const QString &v_prompt)
{
    if (v_prompt.length() > ZV_PROMPT_MAX_CHARS)
        return false;
    for (const QChar c : v_prompt)
        if (unfit_for_a_field(c) && c.category() != QChar::Other_Surrogate)
            return false;
    return true;
}
