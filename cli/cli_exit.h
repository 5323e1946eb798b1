/*
 * The exit statuses of zvsecurity-cli: one for each outcome that a script
 * tells apart. The manual page (zvsecurity-cli.1) lists the same numbers
 * with the same meanings; the JSON answer carries them as "status".
 */
#ifndef CLI_EXIT_H
#define CLI_EXIT_H

enum CLI_EXIT_E {
    CLI_EXIT_OK = 0,
    CLI_EXIT_WRONG_PASSWORD = 1,      /* the disk refused the password; tries left told */
    CLI_EXIT_USAGE = 2,               /* bad command, option or input; nothing sent */
    CLI_EXIT_NOT_AUTHORIZED = 3,      /* polkit refused the call */
    CLI_EXIT_NO_DISK = 4,             /* no secure disk, or none by the name given */
    CLI_EXIT_SEVERAL_DISKS = 5,       /* several secure disks and none named; nothing sent */
    CLI_EXIT_DISK_UNREACHABLE = 6,    /* the disk could not be reached or restarted; nothing changed */
    CLI_EXIT_SERVICE_UNREACHABLE = 7, /* the disk service does not answer on the system bus */
    CLI_EXIT_SETUP_FAILED = 8,        /* the set-up stopped after it had changed the disk */
    CLI_EXIT_DECLINED = 9,            /* the licence or the wipe was not confirmed; nothing sent */
};

/* The word for the status in the JSON answer ("ok", "wrong-password", ...). */
const char *cli_outcome_name(int v_status);

#endif /* CLI_EXIT_H */
