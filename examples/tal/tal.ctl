# Example catchment "tal": a small synthetic valley of 40 x 30 cells of 100 m
# with three subbasins (1 and 2 the headwaters, 3 the lower valley). Grids
# made by examples/tools/make_example_catchment. Every sub-model is switched
# off: a run with this file builds the whole model and makes one step.
$set $time = 60
$set $outdir = output/

[output_interval]
24        progress output every 24 hours
0         no warning when no station lies within the search radius
0         third switch (not used)
0         minutes from the hour stamp of the meteo data to the step end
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
0

[meteo_names]

[zone_grid]
tal_zones.asc

[elevation_model]
tal_dem.asc

[standard_grids]
1         number of standard grids
tal_zones.asc   zonegrid_soilmodel   0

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

[soil_surface_groundwater_substeps]
1

[region_transition_distance]
10000     metres

[substance_transport]
0         number of tracers

[precipitation_correction]
0         do_it
0.5       threshold temperature
0.1       rain constant
0.01      rain slope
0.2       snow constant
0.05      snow slope

[RegionalSuperposition]
0         switch
$time     time step in minutes

[radiation_correction]
0         switch
$time     time step in minutes

[evapotranspiration]
0         switch
$time     time step in minutes

[snow_model]
0         switch
$time     time step in minutes

[interception_model]
0         switch
$time     time step in minutes

[SiltingUpModel]
0         switch
$time     time step in minutes

[unsatzon_model]
0         switch
$time     time step in minutes

[lake_model]
0         switch

[SurfaceRoutingModel]
0         switch
$time     time step in minutes

[irrigation]
0         switch
$time     time step in minutes

[groundwater_flow]
0         switch
$time     time step in minutes

[routing_model]
0         switch
$time     time step in minutes
