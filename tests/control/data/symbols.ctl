# Control file of a small test catchment
$set $base = /data/catch/
$set $grids = $base//grids/
$set $run = r1
$set	$tab	=	T
  $set $kept = 7
[zone_grid]
$grids//zones.asc # zone grid
[output_interval]
24 # progress every day
7#
#

$late;$run//_out
x // y $tab
$set $late = L
$set $name1 = abc
$set $name2 = abc
[end]