# 3D difference of each rover run from the precise run's final position,
# against time. Set datafile, outfile, labels (space separated, one per
# column after the first) and plottitle with gnuplot -e.
set terminal pngcairo size 1100,650 font "Sans,11"
set output outfile
set title plottitle
set xlabel "hours since the first epoch"
set ylabel "3D difference from the final precise position [m]"
set logscale y
set yrange [0.001:*]
set grid
set key top right
n = words(labels)
plot for [i=1:n] datafile using 1:(column(i+1)) with lines lw 2 title word(labels, i)
