# fish completion of flic: its commands, each command's options, and file
# names by kind (animations: .fli and .flc; export's outputs; PNG inputs).
# A new option is one line under its command.

set -l commands info export encode play scan extract thumbnail demo bench

function __flic_files --description 'files ending in one of the extensions given'
    set -l token (commandline -ct)
    for f in $token*
        if test -d $f
            printf '%s/\n' $f
        else
            for ext in $argv
                if string match -qi -- "*.$ext" $f
                    echo $f
                    break
                end
            end
        end
    end
end

# Positional arguments of the command so far (options and their values left out).
function __flic_positionals
    set -l words (commandline -opc)
    set -l n -1
    set -l skip 0
    for w in $words[2..-1]
        if test $skip = 1
            set skip 0
        else if string match -qr -- '^(--format|--export|-o|--output|--sample|--delay|--fps|--threads|--transparent-index|--speed|--start|--scale|--size|--passes)$' $w
            set skip 1
        else if not string match -q -- '-*' $w
            set n (math $n + 1)
        end
    end
    echo $n
end

complete -c flic -f
complete -c flic -s h -l help -d 'show the help'
complete -c flic -s q -l quiet -d 'only errors and damage'
complete -c flic -s v -l verbose -d 'also timings and details'
complete -c flic -n "not __fish_seen_subcommand_from $commands" -s V -l version -d 'show the versions'

complete -c flic -n "not __fish_seen_subcommand_from $commands" -a info -d 'show what animations hold'
complete -c flic -n "not __fish_seen_subcommand_from $commands" -a export -d 'write the frames as pictures or an animation'
complete -c flic -n "not __fish_seen_subcommand_from $commands" -a encode -d 'make an animation from PNG pictures'
complete -c flic -n "not __fish_seen_subcommand_from $commands" -a play -d 'play animations'
complete -c flic -n "not __fish_seen_subcommand_from $commands" -a scan -d 'find every animation inside files, archives and disc images'
complete -c flic -n "not __fish_seen_subcommand_from $commands" -a extract -d 'write each animation found inside files and archives as a file'
complete -c flic -n "not __fish_seen_subcommand_from $commands" -a thumbnail -d 'write a small PNG picture of an animation'
complete -c flic -n "not __fish_seen_subcommand_from $commands" -a demo -d 'write the built-in demo'
complete -c flic -n "not __fish_seen_subcommand_from $commands" -a bench -d 'time decoding or exporting'

# info
complete -c flic -n '__fish_seen_subcommand_from info' -l frames -d 'also list every frame with its chunks'
complete -c flic -n '__fish_seen_subcommand_from info' -l format -x -a 'text json' -d 'the kind of listing'
complete -c flic -n '__fish_seen_subcommand_from info' -l json -d 'the same as --format json'
complete -c flic -n '__fish_seen_subcommand_from info play' -a '(__flic_files fli flc)'

# export
complete -c flic -n '__fish_seen_subcommand_from export' -l format -x -a 'png gif apng webp webm flc fli' -d 'write this kind'
complete -c flic -n '__fish_seen_subcommand_from export' -l frames -x -d 'only frames A to B'
complete -c flic -n '__fish_seen_subcommand_from export' -l frame -x -d 'only frame N'
complete -c flic -n '__fish_seen_subcommand_from export' -l ring -d 'also write the ring frame'
complete -c flic -n '__fish_seen_subcommand_from export' -l scale -x -d 'make every pixel N x N'
complete -c flic -n '__fish_seen_subcommand_from export' -l aspect -x -a '4:3' -d 'show 16:10 pictures at 4:3'
complete -c flic -n '__fish_seen_subcommand_from export' -l fit -x -d 'the largest whole scale that fits'
complete -c flic -n '__fish_seen_subcommand_from export' -l loop -x -d 'play N times in all'
complete -c flic -n '__fish_seen_subcommand_from export' -l quality -x -d 'lossy WebM at quality N'
complete -c flic -n '__fish_seen_subcommand_from export' -l yuv420 -d 'colour at half the resolution in WebM'
complete -c flic -n '__fish_seen_subcommand_from export' -l animated -d 'a .png name is an animated PNG'
complete -c flic -n '__fish_seen_subcommand_from export' -s y -l overwrite -d 'replace an existing output'
complete -c flic -n '__fish_seen_subcommand_from export' -l small -d 'compress harder'
complete -c flic -n '__fish_seen_subcommand_from export' -l transparent-index -x -d 'GIF: this palette index is transparent'
complete -c flic -n '__fish_seen_subcommand_from export' -l threads -x -d 'compress with N threads'
complete -c flic -n '__fish_seen_subcommand_from export; and test (__flic_positionals) = 0' -a '(__flic_files fli flc)'
complete -c flic -n '__fish_seen_subcommand_from export; and test (__flic_positionals) = 1' -a '(__flic_files gif apng png webp webm flc fli)'

# encode
complete -c flic -n '__fish_seen_subcommand_from encode' -s o -l output -r -a '(__flic_files fli flc dat)' -d 'the animation to write'
complete -c flic -n '__fish_seen_subcommand_from encode' -l delay -x -d 'frame delay in milliseconds'
complete -c flic -n '__fish_seen_subcommand_from encode' -l fps -x -d 'frames per second'
complete -c flic -n '__fish_seen_subcommand_from encode' -l format -x -a 'flc fli' -d 'write this kind'
complete -c flic -n '__fish_seen_subcommand_from encode' -l fli -d 'the same as --format fli'
complete -c flic -n '__fish_seen_subcommand_from encode' -l transparent -d 'see-through pixels become index 0'
complete -c flic -n '__fish_seen_subcommand_from encode' -l threads -x -d 'read and build with N threads'
complete -c flic -n '__fish_seen_subcommand_from encode' -s y -l overwrite -d 'replace an existing output'
complete -c flic -n '__fish_seen_subcommand_from encode' -a '(__flic_files png)'

# play
complete -c flic -n '__fish_seen_subcommand_from play' -l speed -x -d 'play X times as fast'
complete -c flic -n '__fish_seen_subcommand_from play' -l delay -x -d 'milliseconds a frame'
complete -c flic -n '__fish_seen_subcommand_from play' -l once -d 'play each file once'
complete -c flic -n '__fish_seen_subcommand_from play' -l start -x -d 'start at frame N'
complete -c flic -n '__fish_seen_subcommand_from play' -l fullscreen -d 'start in fullscreen'
complete -c flic -n '__fish_seen_subcommand_from play' -l scale -x -d 'the window N times the picture'
complete -c flic -n '__fish_seen_subcommand_from play' -l terminal -d 'draw in the terminal'
complete -c flic -n '__fish_seen_subcommand_from play' -l square-pixels -d 'show 320 x 200 as it is'

# scan and extract
complete -c flic -n '__fish_seen_subcommand_from scan' -l depth -x -d 'open archives nested up to N levels'
complete -c flic -n '__fish_seen_subcommand_from scan' -l headerless -d 'also find chains of frames without a file header'
complete -c flic -n '__fish_seen_subcommand_from scan' -l size -x -d 'the picture of header-less chains'
complete -c flic -n '__fish_seen_subcommand_from scan' -l threads -x -d 'scan N files at once'
complete -c flic -n '__fish_seen_subcommand_from extract' -l depth -x -d 'open archives nested up to N levels'
complete -c flic -n '__fish_seen_subcommand_from extract' -l headerless -d 'also find chains of frames without a file header'
complete -c flic -n '__fish_seen_subcommand_from extract' -l size -x -d 'the picture of header-less chains'
complete -c flic -n '__fish_seen_subcommand_from extract' -l threads -x -d 'scan N files at once'
complete -c flic -n '__fish_seen_subcommand_from scan' -l json -d 'one JSON object a line per animation'
complete -c flic -n '__fish_seen_subcommand_from extract' -s o -l output -r -a '(__fish_complete_directories)' -d 'the folder to write into'
complete -c flic -n '__fish_seen_subcommand_from extract' -l format -x -a 'png gif apng webp webm flc fli' -d 'convert each find instead'
complete -c flic -n '__fish_seen_subcommand_from extract' -s y -l overwrite -d 'replace existing files'

# thumbnail
complete -c flic -n '__fish_seen_subcommand_from thumbnail' -l size -x -d 'the longer side in pixels'
complete -c flic -n '__fish_seen_subcommand_from thumbnail' -s y -l overwrite -d 'replace an existing output'
complete -c flic -n '__fish_seen_subcommand_from thumbnail; and test (__flic_positionals) = 0' -a '(__flic_files fli flc)'
complete -c flic -n '__fish_seen_subcommand_from thumbnail; and test (__flic_positionals) = 1' -a '(__flic_files png)'

# demo
complete -c flic -n '__fish_seen_subcommand_from demo' -l format -x -a 'flc fli' -d 'write this kind'
complete -c flic -n '__fish_seen_subcommand_from demo' -l fli -d 'the same as --format fli'
complete -c flic -n '__fish_seen_subcommand_from demo' -s y -l overwrite -d 'replace an existing output'
complete -c flic -n '__fish_seen_subcommand_from demo' -a '(__flic_files fli flc)'

# bench
complete -c flic -n '__fish_seen_subcommand_from bench' -l passes -x -d 'how many times to go through it'
complete -c flic -n '__fish_seen_subcommand_from bench' -l format -x -a 'png gif apng webp webm flc fli' -d 'time export to this kind'
complete -c flic -n '__fish_seen_subcommand_from bench' -l export -x -a 'png gif apng webp webm flc fli' -d 'the same as --format'
complete -c flic -n '__fish_seen_subcommand_from bench' -l threads -x -d 'export with N threads only'
complete -c flic -n '__fish_seen_subcommand_from bench' -l sample -r -a '(__flic_files fli flc)' -d 'write the sample animation'
complete -c flic -n '__fish_seen_subcommand_from bench' -l scene -x -a 'title sprites full' -d 'with --sample: which animation'
complete -c flic -n '__fish_seen_subcommand_from bench' -l small -d 'time export with --small'
complete -c flic -n '__fish_seen_subcommand_from bench' -l pictures -x -a 'palette rgb truecolour' -d 'with --sample: write PNGs to encode'
complete -c flic -n '__fish_seen_subcommand_from bench' -l psnr -r -d 'PSNR against the PNGs of a folder'
complete -c flic -n '__fish_seen_subcommand_from bench' -s y -l overwrite -d 'replace an existing sample'
complete -c flic -n '__fish_seen_subcommand_from bench' -a '(__flic_files fli flc)'
