# Example catchment "tal": a small synthetic valley of 40 x 30 cells of 100 m
# with three subbasins (1 and 2 the headwaters, 3 the lower valley), forest
# on the valley sides, grassland and arable land on the valley floor and two
# soils by elevation, small static glaciers atop subbasin 1. Grids made by
# examples/tools/make_example_catchment.
# Five stations in and around the valley give hourly temperature,
# precipitation, air humidity, wind speed and global radiation for April 2021
# (tal_*.txt, written by the same generator). A run interpolates the five
# inputs hour by hour over the month after correcting the measured
# precipitation, corrects radiation and temperature for slope, aspect and
# shading, computes the potential evapotranspiration, keeps the snow
# cover, melts the glaciers, keeps the interception and the soil water and
# routes the runoff to the outlet, where it is compared with the observed
# discharge (tal_observed_discharge.txt); the other sub-models are switched off.
$set $time = 60
$set $outdir = output/

[output_interval]
24        progress output every 24 hours
0         no warning when no station lies within the search radius
1         routed discharge in m3/s (0: mm per subbasin)
60        minutes from the hour stamp of the meteo data to the step end
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = $outdir

[output_list]
3
1
2
3

[coordinates]
47.4      geographic latitude
8.5       geographic longitude
15.0      reference meridian
1.0       time shift of the data to local time in hours

[meteo_data_count]
5

[meteo_names]
temperature
precipitation
air_humidity
wind_speed
global_radiation

# Meteorological inputs, one section each. Statistics hold one line per day
# (24 steps) for each subbasin and the whole valley: means (2024), or daily
# sums for precipitation (4024). Grid write codes: 380 daily mean grids and
# the month's minimum and maximum, 40 daily sums, 50 the mean of the month,
# 250 the mean and the maximum of the month.
[temperature]
12        Thiessen with the lapse rate of the nearest station
tal_temperature.txt
-0.0065   lapse rate in K per m
temperature.asc
380       grid write code
1         scaling factor
temperature.stat 2024
9999      nodata value
2         idw weight (not used)
0         idw fraction (not used)
20000     maximum distance (not used)
0         anisotropy slope
1         anisotropy ratio
-60       lower limit
-60       replacement below it
50        upper limit
50        replacement above it
0         no scenario

[precipitation]
1         inverse distance weighting
tal_precipitation.txt
none      regression file (not used)
precipitation.asc
40        grid write code
1         scaling factor
precipitation.stat 4024
9999      nodata value
2         idw weight
0         idw fraction (not used)
20000     maximum distance in m
0         anisotropy slope
1         anisotropy ratio
0         lower limit
0         replacement below it
200       upper limit
200       replacement above it
0         no scenario

[air_humidity]
1         inverse distance weighting
tal_air_humidity.txt
none      regression file (not used)
air_humidity.asc
50        grid write code
0.01      scaling factor: the stations give percent, the model takes 1/1
air_humidity.stat 2024
9999      nodata value
2         idw weight
0         idw fraction (not used)
20000     maximum distance in m
0         anisotropy slope
1         anisotropy ratio
0         lower limit
0         replacement below it
1         upper limit
1         replacement above it
0         no scenario

[wind_speed]
4         Thiessen
tal_wind_speed.txt
none      regression file (not used)
wind_speed.asc
250       grid write code
1         scaling factor
wind_speed.stat 2024
9999      nodata value
2         idw weight (not used)
0         idw fraction (not used)
20000     maximum distance (not used)
0         anisotropy slope
1         anisotropy ratio
0         lower limit
0         replacement below it
60        upper limit
60        replacement above it
0         no scenario

[global_radiation]
1         inverse distance weighting
tal_global_radiation.txt
none      regression file (not used)
global_radiation.asc
50        grid write code
1         scaling factor
global_radiation.stat 2024
9999      nodata value
2         idw weight
0         idw fraction (not used)
20000     maximum distance in m
0         anisotropy slope
1         anisotropy ratio
0         lower limit
0         replacement below it
1400      upper limit
1400      replacement above it
0         no scenario

[zone_grid]
tal_zones.asc

[elevation_model]
tal_dem.asc

# albedo is made here (readcode 0) and filled from the land-use table.
[standard_grids]
8         number of standard grids
tal_zones.asc     zonegrid_soilmodel   0
tal_landuse.asc   landuse              0
tal_soils.asc     soil_types           0
tal_ice_firn.asc  ice_firn             0
tal_max_ponding.asc max_ponding_storage 0
tal_flow_times.asc flow_times         0
tal_irrigation.asc irrigation_codes   0
albedo            albedo               0   readcode = 0   defaultValue = 0.2

[variable_grids]
0         number of variable grids

[model_time]
0         start hour
1         start day
4         start month
2021      start year
23        end hour
30        end day
4         end month
2021      end year

# Land uses of the grid landuse. Keys inside a block are found anywhere in
# it, so blocks carry no comments.
[landuse_table]
3         number of land uses
1 forest { method = VariableDayCount;
  RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45; IntercepCap = 0.3;
  JulDays = 110 140 270 300;
  Albedo = 0.12 0.12 0.12 0.12;
  rsc = 90 70 70 90;
  LAI = 6 10 10 6;
  Z0 = 1.5 1.5 1.5 1.5;
  VCF = 0.9 0.95 0.95 0.9;
  RootDepth = 1.0 1.0 1.0 1.0;
  AltDep = 0.025 0.025 -0.025 -0.025;
}
2 grassland { method = VariableDayCount;
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 110 170 250 366;
  Albedo = 0.22 0.2 0.2 0.2 0.22;
  rsc = 80 60 55 60 80;
  LAI = 1 3 5 4 1;
  Z0 = 0.02 0.05 0.1 0.08 0.02;
  VCF = 0.6 0.8 0.95 0.9 0.6;
  RootDepth = 0.3 0.4 0.5 0.5 0.3;
  AltDep = 0.025 0.025 0.025 -0.025 -0.025;
}
3 arable 0.25  80 80 80 70 60 55 55 60 70 80 80 80  110 170 230 280  0.5 4 3 0.5  0.02 0.15 0.1 0.02  0.3 0.9 0.8 0.3  0.1 0.6 0.6 0.1  1.0 3.45

# Soils of the grid soil_types: a deep loam in one line, a shallow stony
# sandy loam in two horizons; both have 10 layers. Macropores in the top
# 0.3 m of the sandy loam take rain above 2 mm/h.
[soil_table]
2         number of soil types
1 loam 25 35 0.00002 300 1 0.45 0.07 2.0 1.4 10 0.2 100 0.6
2 stony_sandy_loam { method = MultipleHorizons;
  layers = 3 7;
  thickness = 0.05 0.1;
  ksat = 5e-5 2e-5;
  k_recession = 0.8 0.6;
  theta_sat = 0.41 0.38;
  theta_res = 0.065 0.05;
  alpha = 7.5 5.0;
  Par_n = 1.89 1.6;
  GrainSizeDist = 0.55 0.3 0.1 0.05 0 0 0;
  PMacroThresh = 2.0;
  MacroCapacity = 4.0;
  CapacityRedu = 0.5;
  MacroDepth = 0.3;
}

[soil_surface_groundwater_substeps]
1

[region_transition_distance]
10000     metres

[substance_transport]
0         number of tracers

[precipitation_correction]
1         do_it
0.5       threshold temperature
1.02      rain constant
0.01      rain slope
1.15      snow constant
0.06      snow slope

[RegionalSuperposition]
0         switch
$time     time step in minutes

# Radiation correction every step in 4 sub-intervals, with terrain shading
# and the temperature shifted by the exposition (write code 70: monthly means).
[radiation_correction]
1         switch
$time     time step in minutes
2         method: slope, aspect, shading and temperature
corr_temperature.asc       corrected temperature grid
70        its write code
1         spread factor of the temperature correction
radiation_correction.asc   correction grid
70        its write code
shadow.asc                 shadow grid
0         its write code
1         steps per computation
4         sub-intervals per step

# Penman-Monteith over the one vegetation layer of the land-use table.
# Daily sums (grid code 40, statistic 4024) of the potential transpiration
# of the cell and of the layer, of the potential interception evaporation
# and of the potential soil evaporation, and the daily means of the
# radiation after correction (2024); the daily sums of the real total, of
# the real transpiration of the layer, of the snow evaporation and of the
# soil evaporation that the soil model takes.
[evapotranspiration]
1         switch
$time     time step in minutes
1         method: 1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude
0.14 0.14 0.16 0.18 0.21 0.22 0.22 0.21 0.19 0.17 0.15 0.14
0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.22 0.22 0.22 0.22
1.0       fk: coast factor (Wendling)
pot_transpiration.asc               ETP grid of layer 0, layer 1: pot_transpiration_Layer_1.asc
40                                  ETP write code
pot_transpiration.stat 4024         ETP statistic
real_transpiration.asc              ETR grid
0                                   ETR write code
real_transpiration.stat 4024        ETR statistic
potential_evaporation.asc           potential evaporation grid
40                                  its write code
potential_evaporation.stat 4024     its statistic
real_evaporation.asc                real evaporation grid
0                                   its write code
real_evaporation.stat 4024          its statistic
snow_evaporation.asc                snow evaporation grid
0                                   its write code
snow_evaporation.stat 4024          its statistic
interception_evaporation.asc        EIP grid of layer 0
40                                  EIP write code
interception_evaporation.stat 4024  EIP statistic
corrected_radiation.stat 2024       corrected radiation statistic
0.23 0.39 0.38 0.0                  CG[0..3]: relative global radiation from relative sunshine
0.072 -0.808 1.749 -0.239           CS[0..3]: relative sunshine from relative global radiation
0.70 0.05                           transmissivity: mean and amplitude over the year
1000                                amplitude height scale in m
7 8 9 10 10 10 10 10 9 8 7 6        daily temperature amplitude per month in K
0.6 0.1                             share of the amplitude by day, annual variability

# Snow by the combination method (3). Write codes: 80 daily mean grids,
# 40 daily sums, 3 once at the end of the run; statistics per day as means
# (2024) or sums (4024).
[snow_model]
1         switch
$time     time step in minutes
3         melt method: combination with the vapour pressure over ice
1.0       transzone in K
0.5       T0R rain/snow threshold
0.0       T0 melt threshold
0.1       CWH liquid holding capacity
0.5       CRFR refreezing coefficient
2.5       C0 degree-day factor (not used by method 3)
0.5       C1 constant part of the wind factor
0.1       C2 wind part per m/s
0.005     z0 (not used)
0.5       RMFMIN
2.5       RMFMAX
0.45      ALBsnow_min
0.85      ALBsnow_max
rain_fraction.asc         rain grid
0                         its write code
p_rain.stat 4024          rain statistic
snow_fraction.asc         snow grid
0                         its write code
p_snow.stat 4024          snow statistic
days_snow.asc             snow-day grid
0                         its write code
snow_days.stat 4024       snow-day statistic
snow_age.asc              snow-age grid
0                         its write code
snow_age.stat 2024        snow-age statistic
albedo.stat 2024          albedo statistic
snowcover_outflow.asc     outflow grid
40                        its write code
snow_outflow.stat 4024    outflow statistic
melt_from_snowcover.asc   melt grid
0                         its write code
snow_melt.stat 4024       melt statistic
snowstorage_solid.asc     solid storage grid
3                         its write code
snowstorage_liquid.asc    liquid storage grid
3                         its write code
snow_storage.stat 2024    storage statistic
snow_storage_total.asc    total storage grid
80                        its write code
0                         storage grids are not read

# Interception by the one vegetation layer: forest holds IntercepCap per
# unit leaf area, grassland and arable land SIdicke. The water evaporates up
# to the potential interception evaporation (method 2).
# Static glaciers of the grid ice_firn (1 ice, 2 firn) melt once their snow
# is gone, by temperature and global radiation (method 2); the melt of each
# subbasin passes three linear storages. Factors of method 2: MF in mm per
# day and K, A in mm per hour, W/m2 and K. Daily sums (40, 4024).
[ice_firn]
2         method: temperature and radiation
6.0       DDFice (not used by method 2)
4.0       DDFfirn (not used by method 2)
3.0       DDFsnow (not used by method 2)
2.0       MF melt factor
0.0006    Aice_min radiation factor of ice
0.0010    Aice_max
0.0004    Asnow_min radiation factor of snow and firn
0.0008    Asnow_max
12        kice_els storage constant of the ice melt in steps
48        kfirn_els of the firn melt
24        ksnow_els of the snow melt on glaciers
0         initial Qice_els
0         initial Qfirn_els
0         initial Qsnow_els
melt_from_firn.asc        firn melt grid
40                        its write code
firn_melt.stat 4024       firn melt statistic
melt_from_ice.asc         ice melt grid
40                        its write code
ice_melt.stat 4024        ice melt statistic
glacier_melt.stat 4024    glacier runoff statistic, snow on glaciers: glacier_melt_qsgl_.stat

[interception_model]
1         switch
$time     time step in minutes
2                             method
throughfall.asc               throughfall grid of layer 0, layer 1: throughfall_Layer_1.asc
40                            its write code
throughfall.stat 4024         throughfall statistic
intercept_evaporation.asc     interception evaporation grid
40                            its write code
intercept_evaporation.stat 4024  interception evaporation statistic
intercept_storage.asc         interception storage grid
80                            its write code
intercept_storage.stat 2024   interception storage statistic
0.2                           SIdicke: storage in mm per unit leaf area index
0                             storage grids are not read

[SiltingUpModel]
0         switch
$time     time step in minutes

# Soil water by finite differences with a fixed step (methode 2) in the ten
# layers of each soil; the initial state is computed (storage mode 0). No
# ponding, drains, clay layer or heat transfer. The control cell lies on the
# arable valley floor; its six tables go to output/soil_*.txt. Grids and
# statistics are off. kelsqlat -1: no lateral flow.
[unsatzon_model]
1         switch
$time     time step in minutes
2         methode: finite differences, fixed step
0         no exchange with rivers
1         ponding on the valley floor (max_ponding_storage)
0         no drainage
0         no clay layer
1e-8      k_sat of the clay layer
2         ini_gw_level
qdrain.stat 0
gwstand.stat 0
gwn.stat 0
sb_1_.stat 0
sb_2_.stat 0
root.stat 0
infex.stat 0
pond.stat 0
qd.stat 4024
qi.stat 4024
qb.stat 4024
qg.stat 4024
gwin.stat 0
gwex.stat 0
macro.stat 0
infilt.stat 0
SB_1.asc
0
SB_2.asc
0
root_zone.asc
0
theta
0
hydraulic_head
0
geodetic_head
0
q_down
0
groundwater_distance.asc
0
theta_gw.asc
0
groundwater_recharge.asc
0
groundwater_level.asc
0
drainage_flow.asc
0
saturation.asc
0
infiltration_excess.asc
0
direct_flow.asc
40
interflow.asc
40
baseflow.asc
40
river_infiltration.asc
0
river_exfiltration.asc
0
ponding_storage.asc
0
capillary_rise.asc
0
percolation.asc
0
macropore_infiltration.asc
0
irrigation.asc
0
20 18     control cell: row and column
soil_qbottom.txt
soil_theta.txt
soil_hhyd.txt
soil_otherdata.txt
soil_etr.txt
soil_interflow.txt
1 2 3         subbasin codes
3 3 5         kelsqd in hours
30 30 40      kelsqi in hours
2 2 2         drainage density
2 2 3         kelsqlat in m
0.1 0.08 0.06 QB-Red.Faktor: maximum baseflow in mm per step
0.2 0.2 0.2   SnowRunoff_fraction
0         storage mode: compute the initial state
soil_storage.ftz

[lake_model]
0         switch

[SurfaceRoutingModel]
0         switch
$time     time step in minutes

# Irrigation of the arable cells beside the lower river (grid
# irrigation_codes): the daily amounts go to output/irrig_*.stat per subbasin.
[irrigation]
1         switch
$time     time step in minutes
irrig_gw.stat 2024   irrigation from groundwater, daily means
irrig_sw.stat 2024   irrigation from surface water, daily means

# Rules by code, one per line, read by position (no comments in between):
# code name method origin, then for method 3 the start and stop suctions,
# for method 4 the ETR/ETP below which irrigation starts, for method 1 the
# two suctions, the number of dates and month, day and mm per day of each.
# 10: pumped from groundwater when the root zone dries below 0.6 m suction,
# until 0.2 m; 20: 20 mm a day from the river on four dates; 30: from the
# river while ETR/ETP stays below 0.9.
[irrigation_table]
3
10 well 3 1 0.6 0.2
20 canal 1 2 0 0 4  4 12 20  4 16 20  4 24 20  4 28 20
30 ratio 4 2 0.9

[groundwater_flow]
0         switch
$time     time step in minutes

[routing_model]
1         switch
$time     time step in minutes
1 3000 100 4    specific discharge of the tables from 1 to 3000 l/s/km2 in 100 intervals, 4 sub-intervals
qrout.stat 2024 routed discharge per subbasin, daily means
tal_observed_discharge.txt observed discharge at the outlet
1         column descriptor
3 1
0         fit from the first step
TG 3 (lower valley) AE=8.56 AE-factor=1.0
SUMTRIB 1&2 (headwaters joined at row 12) kh=1 kv=3 Bh=4 Bv=40 Th=0.8 Mh=25 Mv=15 I=0.01 L=1800 AE=4.0

