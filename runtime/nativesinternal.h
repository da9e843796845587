// The natives of the runtime's run of records, declared for the native table
// that lists them and for the files that define them; hosts reach them only
// through that table.
#pragma once

#include "engine/nativeface.h"

// cancel(), cancel(b): stops the handler with kCancelled; cancel(false) makes the
// call a success that stores no outputs.
[[nodiscard]] StatusCode CancelNative(EngineContext* ctx, int nargin, int nargout, void* userData);

// ---------------------------------------------------------------------------
// Plot natives: each hands the current subplot and the display list being
// written to its plot body and marks the list changed when the body
// succeeds. 400 while no subplot is current; an object among the inputs is
// refused with kWrongTypeInternal before the body runs, so that its class's method can run.

[[nodiscard]] StatusCode PlotNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode Plot3Native(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode AreaNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode PolarNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode FplotNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode LineNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode Line3Native(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode CircleNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ActiveRegionNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode BarNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode BarhNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// The field plots, as the plot natives; colormap also passes nargout, and
// colormap() reads the list's map without changing it.
[[nodiscard]] StatusCode ImageNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode PcolorNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ColormapNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode QuiverNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ContourNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode Contour3Native(EngineContext* ctx, int nargin, int nargout, void* userData);
// The polygon sets of plotpoly, mesh and surf, as the plot natives.
[[nodiscard]] StatusCode PlotpolyNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode MeshNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SurfNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// text, settabs and vertcontrols as the plot natives; settabs and
// vertcontrols mark the list changed whatever their outcome. fontset builds
// its structure anywhere.
[[nodiscard]] StatusCode TextNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SettabsNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode VertcontrolsNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode FontsetNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// The control natives write their elements into the running handler's list:
// kBadContext without a current subplot, kPlotOverflow when the list is full.
[[nodiscard]] StatusCode SliderNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ButtonNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode PushbuttonNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode PopupmenuNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode TextfieldNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// subplot(rcn), subplot('rcn'), subplot(rows, columns, n): only a plain-code
// application chooses its subplots (kBadContext elsewhere). A new grid shape empties
// the instance's list; the chosen subplot's section marker is appended.
[[nodiscard]] StatusCode SubplotNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// The axis commands and control-design grids, as the plot natives. scale and
// daspect mark the list changed only when called with arguments; a grid needs
// its instance (kBadContext without) and takes the instance's grid style.
[[nodiscard]] StatusCode ZgridNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SgridNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode HgridNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode NgridNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// The gain-map element of erlocus, as the plot natives.
[[nodiscard]] StatusCode ErlocusNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ScaleNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DaspectNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ScalefactorNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode PlotoptionNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode LabelNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode TitleNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// legend, lightangle and material as the plot natives; sensor3 never marks
// the list changed, since a sensor is not drawn.
[[nodiscard]] StatusCode LegendNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode LightangleNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode MaterialNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode Sensor3Native(EngineContext* ctx, int nargin, int nargout, void* userData);
// The camera commands on the current subplot's camera. campos, camtarget,
// camup, camproj and camva mark the list changed only when called with
// arguments (a call without arguments reads the setting).
[[nodiscard]] StatusCode CamdollyNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode CamorbitNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode CampanNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode CamposNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode CamprojNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode CamrollNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode CamtargetNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode CamupNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode CamvaNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode CamzoomNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// The response plots of control design. A call with outputs pushes the
// response and draws nothing, so it needs no current subplot (initial and
// dinitial excepted); the list is marked changed only by a drawing call.
[[nodiscard]] StatusCode BodemagNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode BodephaseNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode NyquistNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode NicholsNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SigmaNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DbodemagNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DbodephaseNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DnyquistNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DnicholsNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DsigmaNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode StepNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DstepNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ImpulseNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DimpulseNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode LsimNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DlsimNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode InitialNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DinitialNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode HstepNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode RlocusNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode PlotrootsNative(EngineContext* ctx, int nargin, int nargout, void* userData);

// efopen(name [, mode]): an embedded data item, read through the embedded
// data hooks of runtime/runtimenative.h.
[[nodiscard]] StatusCode EfopenNative(EngineContext* ctx, int nargin, int nargout, void* userData);

// ---------------------------------------------------------------------------
// Handler-context natives: no input, one output. Outside a handler call or a
// plain-code run the values are empty, _action "" and firstrun false.

// The event's name: "mousedown" ... "draw"; "" for other kinds, the fallback
// drag handler's included, and while a plain-code drag recomputes.
[[nodiscard]] StatusCode ActionNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode FirstrunNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// subplots(): the grid as figure titles, tabs between columns and line feeds
// between rows; subplots(text) shows that grid.
[[nodiscard]] StatusCode SubplotsNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// [p, p3] = subplotprops(), subplotprops(p [, p3]): flags and limits, 3-D views.
[[nodiscard]] StatusCode SubplotpropsNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// Outer rectangles, layout box and springs in character cells of the device;
// setting rectangles or springs makes the layout free.
[[nodiscard]] StatusCode SubplotposNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SubplotsizeNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SubplotspringNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SubplotparamNative(EngineContext* ctx, int nargin, int nargout, void* userData);

// The instance's texts, idle flag and language; clf and redraw (plain code
// only, 400 elsewhere); the instances; the host's input dialog.
[[nodiscard]] StatusCode KvtitleNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode KvversionNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode KvhelpNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode IdlestateNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode KvcurrentlanguageNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ClfNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode RedrawNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode KvcurrentinstanceNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode KvinstancesNative(EngineContext* ctx, int nargin, int nargout, void* userData);

// kvcall(id, name, args...): the other instance's exported function with its
// declared inputs first; its declared outputs go into that instance.
[[nodiscard]] StatusCode KvcallNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode KvinstancetitleNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DialogsetNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// The edited text is read back as data only: a text that does not compile to
// the values asked for, or that calls a function, shows the dialog again.
[[nodiscard]] StatusCode DialogNative(EngineContext* ctx, int nargin, int nargout, void* userData);
