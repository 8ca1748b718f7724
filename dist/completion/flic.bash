# bash completion of flic: its commands, each command's options, and file
# names by kind (animations: .fli and .flc; export's outputs; PNG inputs).
# A new option is a word in the command's line of _flic_options, a new
# kind of output one in its line of _flic_kinds.

_flic_options() {
    case $1 in
    info) echo "--frames --format --json" ;;
    export) echo "--format --frames --frame --ring --scale --aspect --fit --loop --quality --yuv420 --animated -y --overwrite --small --transparent-index --threads" ;;
    encode) echo "-o --output --delay --fps --format --fli --transparent --threads -y --overwrite" ;;
    play) echo "--speed --delay --once --start --fullscreen --scale --terminal --square-pixels" ;;
    scan) echo "--json --depth --headerless --size --threads" ;;
    extract) echo "-o --output --format -y --overwrite --depth --headerless --size --threads" ;;
    thumbnail) echo "--size -y --overwrite" ;;
    demo) echo "--format --fli -y --overwrite" ;;
    bench) echo "--passes --format --export --threads --sample --scene --small --pictures --psnr -y --overwrite" ;;
    esac
    echo "-h --help -q --quiet -v --verbose"
}

# The values of a command's --format (bench's --export too).
_flic_kinds() {
    case $1 in
    info) echo "text json" ;;
    export) echo "png gif apng webp webm flc fli" ;;
    encode) echo "flc fli" ;;
    extract) echo "png gif apng webp webm flc fli" ;;
    demo) echo "flc fli" ;;
    bench) echo "png gif apng webp webm flc fli" ;;
    esac
}

_flic() {
    local cur prev words cword
    _init_completion -s || return
    local commands="info export encode play scan extract thumbnail demo bench"
    local cmd="" i
    for ((i = 1; i < cword; i++)); do
        case " $commands " in *" ${words[i]} "*)
            cmd=${words[i]}
            break
            ;;
        esac
    done
    if [[ -z $cmd ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "-h --help -q --quiet -v --verbose -V --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return
    fi

    # The value of an option.
    case $prev in
    --format | --export)
        mapfile -t COMPREPLY < <(compgen -W "$(_flic_kinds "$cmd")" -- "$cur")
        return
        ;;
    -o | --output)
        _filedir '@(fli|flc|dat)'
        return
        ;;
    --sample)
        _filedir '@(fli|flc)'
        return
        ;;
    --delay | --fps | --threads | --transparent-index | --speed | --start | --scale | --size | --passes)
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_flic_options "$cmd")" -- "$cur")
        return
    fi

    # Positional arguments: how many came before this one.
    local n=0 skip=""
    for ((i = i + 1; i < cword; i++)); do
        if [[ -n $skip ]]; then
            skip=""
        elif [[ ${words[i]} == -* ]]; then
            case ${words[i]} in
            --format | --export | -o | --output | --sample | --delay | --fps | --threads | \
                --transparent-index | --speed | --start | --scale | --size | --passes) skip=1 ;;
            esac
        else
            n=$((n + 1))
        fi
    done
    case $cmd in
    encode) _filedir png ;;
    export)
        if [[ $n -eq 0 ]]; then _filedir '@(fli|flc)'; else _filedir '@(gif|apng|png|webp|webm|flc|fli)'; fi
        ;;
    thumbnail)
        if [[ $n -eq 0 ]]; then _filedir '@(fli|flc)'; else _filedir png; fi
        ;;
    demo) _filedir '@(fli|flc)' ;;
    scan | extract) _filedir ;;
    *) _filedir '@(fli|flc)' ;;
    esac
} &&
    complete -F _flic flic
