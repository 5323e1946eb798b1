# bash completion for zvsecurity-cli: commands, their options, and DISK as
# a device path of the machine's whole disks.

_zvsecurity_cli()
{
    local cur prev words cword
    _init_completion || return

    local commands="list status prompt unlock set-password reset format"
    local command="" word
    for word in "${words[@]:1:cword-1}"; do
        case "$word" in
            list|status|prompt|unlock|set-password|reset|format) command=$word; break ;;
        esac
    done

    case "$prev" in
        --password-fd)
            COMPREPLY=($(compgen -W "0 3 4 5 6 7 8 9" -- "$cur"))
            return ;;
        --prompt)
            return ;;
    esac

    local options="--json --quiet --help --version"
    case "$command" in
        unlock) options+=" --password-stdin --password-fd" ;;
        set-password) options+=" --password-stdin --password-fd --prompt --accept-licence" ;;
        reset) options+=" --password-stdin --password-fd --prompt --yes-wipe-data" ;;
        format) options+=" --yes-wipe-data" ;;
    esac

    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [ -z "$command" ]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    elif [ "$command" != list ]; then
        local disks
        disks=$(lsblk -dnpo NAME,TYPE 2>/dev/null | awk '$2 == "disk" {print $1}')
        COMPREPLY=($(compgen -W "$disks" -- "$cur"))
    fi
} &&
    complete -F _zvsecurity_cli zvsecurity-cli
