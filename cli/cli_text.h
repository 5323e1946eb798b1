/*
 * The translation context of every text zvsecurity-cli shows: Cli::tr().
 */
#ifndef CLI_TEXT_H
#define CLI_TEXT_H

#include <QCoreApplication>

class Cli
{
    Q_DECLARE_TR_FUNCTIONS(Cli)
};

#endif /* CLI_TEXT_H */
