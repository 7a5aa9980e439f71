# bash completion for tessarine-cache                     -*- shell-script -*-

# COMPREPLY from compgen's arguments, one word a line.
_tessarine_cache_reply() { mapfile -t COMPREPLY < <(compgen "$@"); }

_tessarine_cache() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local valued='--cache --format --kind --ext --site --since --until --min-size --max-size --out --report'
    local filters='--kind --ext --site --since --until --min-size --max-size --quiet'

    # The command: the first word that is neither an option nor its value.
    local command='' i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --*=*) ;;
            -*) [[ " $valued " == *" ${COMP_WORDS[i]} "* ]] && ((i++)) ;;
            *) command=${COMP_WORDS[i]}; break ;;
        esac
    done

    case $prev in
        --cache | --out)
            if declare -F _filedir >/dev/null; then _filedir -d; else _tessarine_cache_reply -d -- "$cur"; fi
            return ;;
        --report)
            if declare -F _filedir >/dev/null; then _filedir; else _tessarine_cache_reply -f -- "$cur"; fi
            return ;;
        --format)
            _tessarine_cache_reply -W 'tsv csv json' -- "$cur"
            return ;;
        --kind)
            # A comma list: complete its last kind.
            local done=''
            [[ $cur == *,* ]] && done=${cur%,*},
            _tessarine_cache_reply -P "$done" -W 'graphics audio video documents web all' -- "${cur##*,}"
            compopt -o nospace 2>/dev/null
            return ;;
        --ext | --site | --since | --until | --min-size | --max-size)
            return ;;
    esac

    local words
    case $command in
        '') words='list count recover clear sources help --help --version' ;;
        help) words='list count recover clear sources' ;;
        list) words="--format $filters --cache --help" ;;
        count) words="$filters --cache --help" ;;
        recover) words="--out --report --format --tree --empty $filters --cache --help" ;;
        clear) words='--yes --cache --help' ;;
        sources) words='--cache --help' ;;
        *) return ;;
    esac
    _tessarine_cache_reply -W "$words" -- "$cur"
}
complete -F _tessarine_cache tessarine-cache
