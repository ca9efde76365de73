/*
 * Declares one list of names as an X-macro and expands it into a struct that holds one symbol
 * pointer per name, so field names, texts and positions all come from that single list.
 * InitCommonSymbols fills the table and stores its address in a global pointer. CommonSymbols
 * returns the table, running that set-up first while the pointer is still null. Entries are read
 * either by field, as s_azimuth, or by position through Entry and Name, so inserting a name
 * mid-list shifts every later position. A new name also needs Count raised, or the static asserts
 * beside the arrays in the source file fail.
 */
#pragma once

#include "maxhost/maxapi.h"

namespace velommax
{

// Every name the layer and the spatial externals compare against or send, interned once.
// The order is fixed: entries are also read by position (Entry). The first argument of X is the
// field name without its "s_" prefix, the second the symbol's text.
#define VELOMMAX_COMMON_SYMBOLS(X) \
    X(active, "active") /* 0 */ \
    X(add, "add") /* 1 */ \
    X(air, "air") /* 2 */ \
    X(annotation, "annotation") /* 3 */ \
    X(anchor, "anchor") /* 4 */ \
    X(angular, "angular") /* 5 */ \
    X(aperture, "aperture") /* 6 */ \
    X(append, "append") /* 7 */ \
    X(area, "area") /* 8 */ \
    X(areas, "areas") /* 9 */ \
    X(attr_modified, "attr_modified") /* 10 */ \
    X(autodrywet, "autodrywet") /* 11 */ \
    X(autofrontback, "autofrontback") /* 12 */ \
    X(axis, "axis") /* 13 */ \
    X(az, "az") /* 14 */ \
    X(azim, "azim") /* 15 */ \
    X(azimuth, "azimuth") /* 16 */ \
    X(background, "background") /* 17 */ \
    X(backgroundcolor, "backgroundcolor") /* 18 */ \
    X(bang, "bang") /* 19 */ \
    X(barycenter, "barycenter") /* 20 */ \
    X(binaural, "binaural") /* 21 */ \
    X(bitdepth, "bitdepth") /* 22 */ \
    X(bgcolor, "bgcolor") /* 23 */ \
    X(blocksize, "blocksize") /* 24 */ \
    X(bpatcher, "bpatcher") /* 25 */ \
    X(bpc, "bpc") /* 26 */ \
    X(bril, "bril") /* 27 */ \
    X(buffer, "buffer") /* 28 */ \
    X(buffering, "buffering") /* 29 */ \
    X(buffername, "buffername") /* 30 */ \
    X(buffer_modified, "buffer_modified") /* 31 */ \
    X(buffersize, "buffersize") /* 32 */ \
    X(buffer_tilde, "buffer~") /* 33 */ \
    X(bug, "bug") /* 34 */ \
    X(bypass, "bypass") /* 35 */ \
    X(cascade, "cascade") /* 36 */ \
    X(cascades, "cascades") /* 37 */ \
    X(category, "category") /* 38 */ \
    X(channel, "channel") /* 39 */ \
    X(cluster, "cluster") /* 40 */ \
    X(clear, "clear") /* 41 */ \
    X(cm, "cm") /* 42 */ \
    X(color, "color") /* 43 */ \
    X(colormap, "colormap") /* 44 */ \
    X(column, "column") /* 45 */ \
    X(comma, ",") /* 46 */ \
    X(count, "count") /* 47 */ \
    X(crit, "crit") /* 48 */ \
    X(crossfadetime, "crossfadetime") /* 49 */ \
    X(cursor, "cursor") /* 50 */ \
    X(cursorcolor, "cursorcolor") /* 51 */ \
    X(cutoff, "cutoff") /* 52 */ \
    X(curvecolor, "curvecolor") /* 53 */ \
    X(dB, "dB") /* 54 */ \
    X(dblclick, "dblclick") /* 55 */ \
    X(decoding, "decoding") /* 56 */ \
    X(default, "default") /* 57 */ \
    X(deg, "deg") /* 58 */ \
    X(delay, "delay") /* 59 */ \
    X(delays, "delays") /* 60 */ \
    X(description, "description") /* 61 */ \
    X(digest, "digest") /* 62 */ \
    X(direct, "direct") /* 63 */ \
    X(directeq, "directeq") /* 64 */ \
    X(dirty, "dirty") /* 65 */ \
    X(dist, "dist") /* 66 */ \
    X(distr, "distr") /* 67 */ \
    X(distance, "distance") /* 68 */ \
    X(dontreset, "dontreset") /* 69 */ \
    X(done, "done") /* 70 */ \
    X(doppler, "doppler") /* 71 */ \
    X(down, "down") /* 72 */ \
    X(drywet, "drywet") /* 73 */ \
    X(drop, "drop") /* 74 */ \
    X(dropmode, "dropmode") /* 75 */ \
    X(dsp_add64, "dsp_add64") /* 76 */ \
    X(dynamic, "dynamic") /* 77 */ \
    X(early, "early") /* 78 */ \
    X(echodensity, "echodensity") /* 79 */ \
    X(emitter, "emitter") /* 80 */ \
    X(nothing, "") /* 81 */ \
    X(enabled, "enabled") /* 82 */ \
    X(end, "end") /* 83 */ \
    X(enumvals, "enumvals") /* 84 */ \
    X(error, "error") /* 85 */ \
    X(face, "face") /* 86 */ \
    X(fact, "fact") /* 87 */ \
    X(fadein, "fadein") /* 88 */ \
    X(fadeout, "fadeout") /* 89 */ \
    X(false, "false") /* 90 */ \
    X(fftsize, "fftsize") /* 91 */ \
    X(fh, "fh") /* 92 */ \
    X(filelist, "filelist") /* 93 */ \
    X(filename, "filename") /* 94 */ \
    X(filesaved, "filesaved") /* 95 */ \
    X(filesize, "filesize") /* 96 */ \
    X(filter, "filter") /* 97 */ \
    X(fir, "fir") /* 98 */ \
    X(fgcolor, "fgcolor") /* 99 */ \
    X(fl, "fl") /* 100 */ \
    X(float, "float") /* 101 */ \
    X(float64, "float64") /* 102 */ \
    X(folder, "folder") /* 103 */ \
    X(font, "font") /* 104 */ \
    X(free, "free") /* 105 */ \
    X(freq, "freq") /* 106 */ \
    X(freqs, "freqs") /* 107 */ \
    X(format, "format") /* 108 */ \
    X(front, "front") /* 109 */ \
    X(frontback, "frontback") /* 110 */ \
    X(frontal, "frontal") /* 111 */ \
    X(fullpath, "fullpath") /* 112 */ \
    X(g0, "g0") /* 113 */ \
    X(G0, "G0") /* 114 */ \
    X(gh, "gh") /* 115 */ \
    X(Gh, "Gh") /* 116 */ \
    X(gl, "gl") /* 117 */ \
    X(Gl, "Gl") /* 118 */ \
    X(gm, "gm") /* 119 */ \
    X(Gm, "Gm") /* 120 */ \
    X(gain, "gain") /* 121 */ \
    X(gains, "gains") /* 122 */ \
    X(getname, "getname") /* 123 */ \
    X(globalsymbol_binding, "globalsymbol_binding") /* 124 */ \
    X(globalsymbol_unbinding, "globalsymbol_unbinding") /* 125 */ \
    X(grids, "grids") /* 126 */ \
    X(gridcolor, "gridcolor") /* 127 */ \
    X(groupref, "groupref") /* 128 */ \
    X(header, "header") /* 129 */ \
    X(heaviness, "heaviness") /* 130 */ \
    X(height, "height") /* 131 */ \
    X(hidden, "hidden") /* 132 */ \
    X(hint, "hint") /* 133 */ \
    X(ignoreclick, "ignoreclick") /* 134 */ \
    X(iir, "iir") /* 135 */ \
    X(irsaved, "irsaved") /* 136 */ \
    X(image, "image") /* 137 */ \
    X(infinite, "infinite") /* 138 */ \
    X(inputdelay, "inputdelay") /* 139 */ \
    X(inputlevel, "inputlevel") /* 140 */ \
    X(interpolationmode, "interpolationmode") /* 141 */ \
    X(interpolationtime, "interpolationtime") /* 142 */ \
    X(invisible, "invisible") /* 143 */ \
    X(iterations, "iterations") /* 144 */ \
    X(kemar, "kemar") /* 145 */ \
    X(KEMAR, "KEMAR") /* 146 */ \
    X(kurtosis, "kurtosis") /* 147 */ \
    X(label, "label") /* 148 */ \
    X(latency, "latency") /* 149 */ \
    X(length, "length") /* 150 */ \
    X(level, "level") /* 151 */ \
    X(levels, "levels") /* 152 */ \
    X(list, "list") /* 153 */ \
    X(listener, "listener") /* 154 */ \
    X(liveness, "liveness") /* 155 */ \
    X(locked, "locked") /* 156 */ \
    X(long, "long") /* 157 */ \
    X(lookat, "lookat") /* 158 */ \
    X(low, "low") /* 159 */ \
    X(m, "m") /* 160 */ \
    X(magnitude, "magnitude") /* 161 */ \
    X(marker, "marker") /* 162 */ \
    X(markerspos, "markerspos") /* 163 */ \
    X(matrix, "matrix") /* 164 */ \
    X(max, "max") /* 165 */ \
    X(maxvalue, "maxvalue") /* 166 */ \
    X(maxorder, "maxorder") /* 167 */ \
    X(min, "min") /* 168 */ \
    X(minvalue, "minvalue") /* 169 */ \
    X(mode, "mode") /* 170 */ \
    X(mouse, "mouse") /* 171 */ \
    X(mm, "mm") /* 172 */ \
    X(multipleoutlets, "multipleoutlets") /* 173 */ \
    X(mute, "mute") /* 174 */ \
    X(name, "name") /* 175 */ \
    X(namespace, "namespace") /* 176 */ \
    X(nativewindow, "nativewindow") /* 177 */ \
    X(nearfield, "nearfield") /* 178 */ \
    X(noise, "noise") /* 179 */ \
    X(none, "none") /* 180 */ \
    X(norm, "norm") /* 181 */ \
    X(normalize, "normalize") /* 182 */ \
    X(null, "null") /* 183 */ \
    X(numanchors, "numanchors") /* 184 */ \
    X(numchannels, "numchannels") /* 185 */ \
    X(numcols, "numcols") /* 186 */ \
    X(numdelays, "numdelays") /* 187 */ \
    X(numinputs, "numinputs") /* 188 */ \
    X(numinternals, "numinternals") /* 189 */ \
    X(numleds, "numleds") /* 190 */ \
    X(nummarkers, "nummarkers") /* 191 */ \
    X(numoutputs, "numoutputs") /* 192 */ \
    X(numrows, "numrows") /* 193 */ \
    X(numsources, "numsources") /* 194 */ \
    X(numreverbs, "numreverbs") /* 195 */ \
    X(numspeakers, "numspeakers") /* 196 */ \
    X(offset, "offset") /* 197 */ \
    X(omni, "omni") /* 198 */ \
    X(options, "options") /* 199 */ \
    X(order, "order") /* 200 */ \
    X(orientation, "orientation") /* 201 */ \
    X(output, "output") /* 202 */ \
    X(outputlevel, "outputlevel") /* 203 */ \
    X(overlap, "overlap") /* 204 */ \
    X(oversampling, "oversampling") /* 205 */ \
    X(overwrite, "overwrite") /* 206 */ \
    X(panning, "panning") /* 207 */ \
    X(parallel, "parallel") /* 208 */ \
    X(parameter_enable, "parameter_enable") /* 209 */ \
    X(params, "params") /* 210 */ \
    X(patching_position, "patching_position") /* 211 */ \
    X(patching_rect, "patching_rect") /* 212 */ \
    X(patching_size, "patching_size") /* 213 */ \
    X(patcherview, "patcherview") /* 214 */ \
    X(pause, "pause") /* 215 */ \
    X(peak, "peak") /* 216 */ \
    X(peakhold, "peakhold") /* 217 */ \
    X(peripheric, "peripheric") /* 218 */ \
    X(perform, "perform") /* 219 */ \
    X(phase, "phase") /* 220 */ \
    X(phi, "phi") /* 221 */ \
    X(pitch, "pitch") /* 222 */ \
    X(post, "post") /* 223 */ \
    X(pres, "pres") /* 224 */ \
    X(presentation, "presentation") /* 225 */ \
    X(presentation_position, "presentation_position") /* 226 */ \
    X(presentation_rect, "presentation_rect") /* 227 */ \
    X(presentation_size, "presentation_size") /* 228 */ \
    X(progress, "progress") /* 229 */ \
    X(Q, "Q") /* 230 */ \
    X(rad, "rad") /* 231 */ \
    X(radius, "radius") /* 232 */ \
    X(ramp, "ramp") /* 233 */ \
    X(rate, "rate") /* 234 */ \
    X(recallpreset, "recallpreset") /* 235 */ \
    X(receiver, "receiver") /* 236 */ \
    X(rect, "rect") /* 237 */ \
    X(remove, "remove") /* 238 */ \
    X(renderer, "renderer") /* 239 */ \
    X(reset, "reset") /* 240 */ \
    X(reverb, "reverb") /* 241 */ \
    X(rms, "rms") /* 242 */ \
    X(robust, "robust") /* 243 */ \
    X(roll, "roll") /* 244 */ \
    X(rolloff, "rolloff") /* 245 */ \
    X(room, "room") /* 246 */ \
    X(roomsize, "roomsize") /* 247 */ \
    X(route, "route") /* 248 */ \
    X(row, "row") /* 249 */ \
    X(rt10, "rt10") /* 250 */ \
    X(rt20, "rt20") /* 251 */ \
    X(rt30, "rt30") /* 252 */ \
    X(samplerate, "samplerate") /* 253 */ \
    X(samples, "samples") /* 254 */ \
    X(selected, "selected") /* 255 */ \
    X(selection, "selection") /* 256 */ \
    X(selstart, "selstart") /* 257 */ \
    X(selend, "selend") /* 258 */ \
    X(shape, "shape") /* 259 */ \
    X(showcursor, "showcursor") /* 260 */ \
    X(size, "size") /* 261 */ \
    X(sizeinsamps, "sizeinsamps") /* 262 */ \
    X(solo, "solo") /* 263 */ \
    X(soundspeed, "soundspeed") /* 264 */ \
    X(source, "source") /* 265 */ \
    X(sources, "sources") /* 266 */ \
    X(sourcecolor, "sourcecolor") /* 267 */ \
    X(aurnnamespace, "aurnnamespace") /* 268 */ \
    X(span, "span") /* 269 */ \
    X(speaker, "speaker") /* 270 */ \
    X(speakers, "speakers") /* 271 */ \
    X(spread, "spread") /* 272 */ \
    X(spreadxyz, "spreadxyz") /* 273 */ \
    X(sr, "sr") /* 274 */ \
    X(standard, "standard") /* 275 */ \
    X(start, "start") /* 276 */ \
    X(status, "status") /* 277 */ \
    X(stereo, "stereo") /* 278 */ \
    X(subgain, "subgain") /* 279 */ \
    X(subtype, "subtype") /* 280 */ \
    X(sum, "sum") /* 281 */ \
    X(symbol, "symbol") /* 282 */ \
    X(tab, "tab") /* 283 */ \
    X(taps, "taps") /* 284 */ \
    X(thickness, "thickness") /* 285 */ \
    X(threshold, "threshold") /* 286 */ \
    X(times, "times") /* 287 */ \
    X(tmax, "tmax") /* 288 */ \
    X(tod, "tod") /* 289 */ \
    X(top, "top") /* 290 */ \
    X(tr0, "tr0") /* 291 */ \
    X(trl, "trl") /* 292 */ \
    X(trm, "trm") /* 293 */ \
    X(trh, "trh") /* 294 */ \
    X(trans2bin, "trans2bin") /* 295 */ \
    X(trim, "trim") /* 296 */ \
    X(true, "true") /* 297 */ \
    X(type, "type") /* 298 */ \
    X(units, "units") /* 299 */ \
    X(unwrap, "unwrap") /* 300 */ \
    X(varname, "varname") /* 301 */ \
    X(verbose, "verbose") /* 302 */ \
    X(velocity, "velocity") /* 303 */ \
    X(viewername, "viewername") /* 304 */ \
    X(visible, "visible") /* 305 */ \
    X(vzoom, "vzoom") /* 306 */ \
    X(warning, "warning") /* 307 */ \
    X(waveform, "waveform") /* 308 */ \
    X(wclose, "wclose") /* 309 */ \
    X(weights, "weights") /* 310 */ \
    X(wfs, "wfs") /* 311 */ \
    X(width, "width") /* 312 */ \
    X(window, "window") /* 313 */ \
    X(windowmoveable, "windowmoveable") /* 314 */ \
    X(windowresizeable, "windowresizeable") /* 315 */ \
    X(windowsize, "windowsize") /* 316 */ \
    X(windowtitle, "windowtitle") /* 317 */ \
    X(windowtopleft, "windowtopleft") /* 318 */ \
    X(x, "x") /* 319 */ \
    X(xy, "xy") /* 320 */ \
    X(xyz, "xyz") /* 321 */ \
    X(y, "y") /* 322 */ \
    X(ymax, "ymax") /* 323 */ \
    X(ymin, "ymin") /* 324 */ \
    X(yaw, "yaw") /* 325 */ \
    X(z, "z") /* 326 */ \
    X(zoom, "zoom") /* 327 */ \
    X(zoomfactor, "zoomfactor") /* 328 */ \
    X(zoomlock, "zoomlock") /* 329 */ \
    X(ad, "ad") /* 330 */ \
    X(ade, "ade") /* 331 */ \
    X(ae, "ae") /* 332 */ \
    X(aed, "aed") /* 333 */ \
    X(azim_incr, "azim++") /* 334 */ \
    X(dist_incr, "dist++") /* 335 */ \
    X(dist_scale, "dist*=") /* 336 */ \
    X(elev, "elev") /* 337 */ \
    X(elevation, "elevation") /* 338 */ \
    X(elev_incr, "elev++") /* 339 */ \
    X(aurn3, "aurn3") /* 340 */ \
    X(x_incr, "x++") /* 341 */ \
    X(y_incr, "y++") /* 342 */ \
    X(z_incr, "z++") /* 343 */ \
    X(airfreq, "airfreq") /* 344 */ \
    X(cluster_distr, "cluster_distr") /* 345 */ \
    X(cluster_end, "cluster_end") /* 346 */ \
    X(cluster_start, "cluster_start") /* 347 */ \
    X(crossearselection, "crossearselection") /* 348 */ \
    X(dbap, "dbap") /* 349 */ \
    X(delayscorrection, "delayscorrection") /* 350 */ \
    X(distanceattenuation, "distanceattenuation") /* 351 */ \
    X(early_distr, "early_distr") /* 352 */ \
    X(early_end, "early_end") /* 353 */ \
    X(early_shape, "early_shape") /* 354 */ \
    X(early_start, "early_start") /* 355 */ \
    X(early_width, "early_width") /* 356 */ \
    X(env, "env") /* 357 */ \
    X(hlshelf, "hlshelf") /* 358 */ \
    X(panr, "panr") /* 359 */ \
    X(transaural, "transaural") /* 360 */ \
    X(sourcespositions, "sourcespositions") /* 361 */ \
    X(speakerspositions, "speakerspositions") /* 362 */ \
    X(hrtffile, "hrtffile") /* 363 */ \
    X(nearfieldhrtffile, "nearfieldhrtffile") /* 364 */ \
    X(nfcompensationfilters, "nfcompensationfilters") /* 365 */ \
    X(warmth, "warmth") /* 366 */ \
    X(prer, "prer") /* 367 */ \
    X(revp, "revp") /* 368 */ \
    X(gainscorrection, "gainscorrection") /* 369 */ \
    X(sourcemute, "sourcemute") /* 370 */ \
    X(sourcesolo, "sourcesolo") /* 371 */ \
    X(pan_rev, "pan_rev") /* 372 */ \
    X(modaldensity, "modaldensity") /* 373 */ \
    X(vbap, "vbap") /* 374 */ \
    X(vbap2d, "vbap2d") /* 375 */ \
    X(hoa2d, "hoa2d") /* 376 */ \
    X(hoa3d, "hoa3d") /* 377 */ \
    X(nfchoa2d, "nfchoa2d") /* 378 */ \
    X(nfchoa3d, "nfchoa3d") /* 379 */ \
    X(orientationmode, "orientationmode") /* 380 */ \
    X(reverb_start, "reverb_start") /* 381 */ \
    X(roomairabsorption, "roomairabsorption") /* 382 */ \
    X(roomairrolloff, "roomairrolloff") /* 383 */ \
    X(numcascades, "numcascades") /* 384 */ \
    X(reverberance, "reverberance") /* 385 */ \
    X(listenerposition, "listenerposition") /* 386 */ \
    X(listeneryaw, "listeneryaw") /* 387 */ \
    X(listenerpitch, "listenerpitch") /* 388 */ \
    X(listenerroll, "listenerroll") /* 389 */ \
    X(transauralfile, "transauralfile") /* 390 */ \
    X(showaperture, "showaperture") /* 391 */ \
    X(showcriteria, "showcriteria") /* 392 */ \
    X(showviewer, "showviewer") /* 393 */ \
    X(speakerseq, "speakerseq") /* 394 */ \
    X(speakerstimealignment, "speakerstimealignment") /* 395 */ \
    X(reverbid, "reverbid") /* 396 */ \
    X(rpy, "rpy") /* 397 */ \
    X(outputfiltersfreq, "outputfiltersfreq") /* 398 */ \
    X(outputfiltersQ, "outputfiltersQ") /* 399 */ \
    X(outputfiltersgain, "outputfiltersgain") /* 400 */ \
    X(outputfilterstype, "outputfilterstype") /* 401 */ \
    X(sourceairabsorption, "sourceairabsorption") /* 402 */ \
    X(roomactive, "roomactive") /* 403 */

/// The layer's table of common symbols: one interned symbol per name, in the order above.
struct t_velommax_common_symbols_table
{
// Each X entry becomes a field named s_ followed by its first argument, so X(azim_incr, "azim++")
// yields s_azim_incr, which points at the symbol for azim++. Fields follow the list order, and the
// source file builds its pointer-to-member array and its text array from the same list. That is
// why Entry(k) and Name(k) agree with the trailing number on each line. For example, Entry(16) is
// s_azimuth and Name(16) is azimuth, while Entry(404) and Name(-1) are null.
#define VELOMMAX_DECLARE_SYMBOL(ident, text) t_symbol* s_##ident;
    // First arguments that are keywords, such as default, float, long or true, work here because
    // token pasting turns them into s_default, s_float, s_long and s_true. No expansion uses a
    // first argument on its own as a name.
    VELOMMAX_COMMON_SYMBOLS(VELOMMAX_DECLARE_SYMBOL)
#undef VELOMMAX_DECLARE_SYMBOL

    /// Number of entries.
    static constexpr long Count = 404;
    /// Entry k (0 <= k < Count), null outside.
    t_symbol* Entry(long k) const;
    /// The text of entry k, null outside.
    static const char* Name(long k);
};

/// Points at the filled table; null until InitCommonSymbols has run.
extern t_velommax_common_symbols_table* _velommax_common_symbols;

/// Makes the host's common symbols ready, then fills the layer's table and publishes it.
void InitCommonSymbols();

/// Interns every name into the table and returns it.
t_velommax_common_symbols_table* velommax_common_symbols_gettable();

} // namespace velommax

namespace velommax
{

/// The layer's table, filled on first use when class set-up has not done it yet.
inline const t_velommax_common_symbols_table& CommonSymbols()
{
    // The table lives in static storage in the source file, so once it is filled the pointer stays
    // valid for the rest of the run. This check lets the first use happen before or after class
    // set-up has called InitCommonSymbols. Every later call skips the set-up and only dereferences
    // the pointer.
    if (!_velommax_common_symbols)
        InitCommonSymbols();
    // After the branch above, the pointer is non-null, because InitCommonSymbols assigns it the
    // address of the static table. A reference is returned, so callers read fields as
    // CommonSymbols().s_list without a null check.
    return *_velommax_common_symbols;
}

} // namespace velommax
