// No include guard: an X-macro list, included several times with its macros defined for each use.
// The documented externals of the product family, one row per type (0 to 149, in order):
//   AURN_EXTERNAL(type, class, name, digest, see-also, description)
//   AURN_UNDOCUMENTED_EXTERNAL(type, enumerator, name)     a type without documentation class
//   AURN_EMBEDDED_NAME(name, class)                        a further name of a documented type
AURN_EXTERNAL(0, OscRoute, "aurn.osc.route",
    "Routes OSC messages by address.",
    "aurn.osc.prepend, aurn.osc.ignore",
    "aurn.osc.route sends each incoming OSC message out of the outlet whose address pattern matches its "
    "address, with the matched part removed; unmatched messages leave by the rightmost outlet.")
AURN_EXTERNAL(1, OscPrepend, "aurn.osc.prepend",
    "Prepends an address to OSC messages.",
    "aurn.osc.route, aurn.osc.append",
    "aurn.osc.prepend puts the given address in front of the address of every incoming OSC message.")
AURN_EXTERNAL(2, OscAppend, "aurn.osc.append",
    "Appends arguments to OSC messages.",
    "aurn.osc.prepend",
    "aurn.osc.append adds the given arguments after the arguments of every incoming OSC message.")
AURN_EXTERNAL(3, OscIgnore, "aurn.osc.ignore",
    "Filters out OSC messages by address.",
    "aurn.osc.route",
    "aurn.osc.ignore lets every OSC message through except those whose address matches one of its patterns.")
AURN_EXTERNAL(4, OscReplace, "aurn.osc.replace",
    "Replaces parts of OSC addresses.",
    "aurn.osc.prepend, aurn.osc.trim",
    "aurn.osc.replace substitutes one address part for another in every incoming OSC message.")
AURN_EXTERNAL(5, OscTrim, "aurn.osc.trim",
    "Removes the first parts of OSC addresses.",
    "aurn.osc.replace",
    "aurn.osc.trim strips the given number of leading parts from the address of every incoming OSC message.")
AURN_EXTERNAL(6, OscVar, "aurn.osc.var",
    "Stores OSC messages by address.",
    "aurn.osc.collect",
    "aurn.osc.var keeps the last message received for every address and outputs them all on bang.")
AURN_EXTERNAL(7, OscCollect, "aurn.osc.collect",
    "Collects OSC messages into bundles.",
    "aurn.osc.var",
    "aurn.osc.collect gathers the OSC messages received between two bangs and outputs them as one bundle.")
AURN_EXTERNAL(8, OscChange, "aurn.osc.change",
    "Lets through changed OSC messages only.",
    "aurn.osc.thin",
    "aurn.osc.change outputs an OSC message only when its arguments differ from the last message with the same "
    "address.")
AURN_EXTERNAL(9, OscThin, "aurn.osc.thin",
    "Thins out dense OSC streams.",
    "aurn.osc.change",
    "aurn.osc.thin passes at most one message per address within the given time interval and always the last "
    "one.")
AURN_EXTERNAL(10, OscView, "aurn.osc.view",
    "Displays OSC messages.",
    "aurn.osc.record",
    "aurn.osc.view shows the OSC messages it receives, one line per address, with their latest arguments.")
AURN_EXTERNAL(11, OscUdpsend, "aurn.osc.udpsend",
    "Sends OSC messages over UDP.",
    "aurn.osc.udpreceive",
    "aurn.osc.udpsend encodes incoming messages as OSC packets and sends them to the given host and port.")
AURN_EXTERNAL(12, OscUdpreceive, "aurn.osc.udpreceive",
    "Receives OSC messages over UDP.",
    "aurn.osc.udpsend",
    "aurn.osc.udpreceive listens on the given port and outputs the OSC messages of the packets it receives.")
AURN_EXTERNAL(13, OscRecord, "aurn.osc.record",
    "Records OSC messages with their times.",
    "aurn.osc.player",
    "aurn.osc.record stores the incoming OSC messages with their arrival times and writes them to a text file.")
AURN_EXTERNAL(14, OscPlayer, "aurn.osc.player",
    "Plays recorded OSC messages back.",
    "aurn.osc.record",
    "aurn.osc.player reads a file written by aurn.osc.record and outputs its messages at their recorded times.")
AURN_EXTERNAL(15, OscSplit, "aurn.osc.split",
    "Splits OSC bundles into messages.",
    "aurn.osc.collect",
    "aurn.osc.split outputs the messages of every incoming OSC bundle one after another.")
AURN_EXTERNAL(16, OscDump, "aurn.osc.dump",
    "Posts OSC messages in the Max window.",
    "aurn.osc.view",
    "aurn.osc.dump posts every OSC message it receives in the Max window, with its address and arguments.")
AURN_EXTERNAL(17, CoordConvert, "aurn.coord.convert",
    "Converts coordinates between formats.",
    "aurn.rotate, aurn.translate",
    "aurn.coord.convert converts positions between cartesian (xyz) and spherical (aed, ade) coordinates, in "
    "navigation or mathematical conventions.")
AURN_EXTERNAL(18, Rotate, "aurn.rotate",
    "Rotates positions.",
    "aurn.translate, aurn.coord.convert",
    "aurn.rotate applies a yaw, pitch and roll rotation to the incoming positions.")
AURN_EXTERNAL(19, Translate, "aurn.translate",
    "Translates positions.",
    "aurn.rotate, aurn.scale",
    "aurn.translate adds an offset to the incoming positions.")
AURN_EXTERNAL(20, Scale, "aurn.scale",
    "Scales positions.",
    "aurn.translate",
    "aurn.scale multiplies the incoming positions by a factor per axis.")
AURN_EXTERNAL(21, Mirror, "aurn.mirror",
    "Mirrors positions.",
    "aurn.rotate",
    "aurn.mirror reflects the incoming positions across the chosen plane.")
AURN_EXTERNAL(22, Distance, "aurn.distance",
    "Measures distances between positions.",
    "aurn.coord.convert",
    "aurn.distance outputs the distance between two positions, or between a position and the listener.")
AURN_EXTERNAL(23, Trajectory, "aurn.trajectory",
    "Moves a source along a path.",
    "aurn.lfo, aurn.circle",
    "aurn.trajectory interpolates between timed positions and outputs the current position at a given rate.")
AURN_EXTERNAL(24, Lfo, "aurn.lfo",
    "Low-frequency oscillator for positions.",
    "aurn.trajectory, aurn.circle",
    "aurn.lfo produces periodic position changes (sine, triangle, square, random) for automating a source.")
AURN_EXTERNAL(25, Circle, "aurn.circle",
    "Moves positions around a circle.",
    "aurn.spiral, aurn.lfo",
    "aurn.circle outputs positions that turn around the listener at the given speed and radius.")
AURN_EXTERNAL(26, Spiral, "aurn.spiral",
    "Moves positions along a spiral.",
    "aurn.circle",
    "aurn.spiral outputs positions that turn around the listener while the radius grows or shrinks.")
AURN_EXTERNAL(27, RandomWalk, "aurn.random.walk",
    "Random walk of positions.",
    "aurn.lfo",
    "aurn.random.walk moves a position by small random steps inside a bounding box.")
AURN_EXTERNAL(28, Quaternion, "aurn.quaternion",
    "Converts between rotations and quaternions.",
    "aurn.euler",
    "aurn.quaternion converts yaw, pitch and roll angles to quaternions and back.")
AURN_EXTERNAL(29, Euler, "aurn.euler",
    "Converts between rotation conventions.",
    "aurn.quaternion",
    "aurn.euler converts rotations between the Euler angle orders.")
AURN_EXTERNAL(30, HeadTracker, "aurn.head.tracker",
    "Reads a head tracker.",
    "aurn.listener, aurn.quaternion",
    "aurn.head.tracker reads the orientation sent by a head tracker and outputs it as yaw, pitch and roll.")
AURN_EXTERNAL(31, Listener, "aurn.listener",
    "Listener position and orientation.",
    "aurn.head.tracker",
    "aurn.listener keeps the position and orientation of the listener and sends them to the spatialisers.")
AURN_EXTERNAL(32, PanTilda, "aurn.pan~",
    "Multichannel panning.",
    "aurn.vbap~, aurn.dbap~, aurn.hoa.encoder~",
    "aurn.pan~ spreads each input over the loudspeakers with the chosen panning technique.")
AURN_EXTERNAL(33, VbapTilda, "aurn.vbap~",
    "Vector-base amplitude panning.",
    "aurn.pan~, aurn.speakers",
    "aurn.vbap~ pans each input between the pair or triplet of loudspeakers that surrounds its direction.")
AURN_EXTERNAL(34, DbapTilda, "aurn.dbap~",
    "Distance-based amplitude panning.",
    "aurn.pan~",
    "aurn.dbap~ weighs the loudspeakers by their distance to the source, for layouts of any shape.")
AURN_EXTERNAL(35, AngularTilda, "aurn.angular~",
    "Angular amplitude panning.",
    "aurn.pan~",
    "aurn.angular~ computes the loudspeaker gains from the angles between the source and each loudspeaker.")
AURN_EXTERNAL(36, KnnTilda, "aurn.knn~",
    "Nearest-neighbour panning.",
    "aurn.pan~",
    "aurn.knn~ feeds the loudspeakers nearest to the source.")
AURN_EXTERNAL(37, SpcapTilda, "aurn.spcap~",
    "Speaker-placement correction amplitude panning.",
    "aurn.pan~",
    "aurn.spcap~ pans with gains corrected for the density of the loudspeaker layout.")
AURN_EXTERNAL(38, StereoTilda, "aurn.stereo~",
    "Stereo panning.",
    "aurn.xy~, aurn.ms~, aurn.ab~",
    "aurn.stereo~ renders sources for two loudspeakers with a simulated microphone pair.")
AURN_EXTERNAL(39, SurroundTilda, "aurn.surround~",
    "Surround panning.",
    "aurn.pan~",
    "aurn.surround~ pans pair-wise over a horizontal surround layout.")
AURN_EXTERNAL(40, BinauralTilda, "aurn.binaural~",
    "Binaural synthesis.",
    "aurn.hrtf.info, aurn.binaural.nearfield~",
    "aurn.binaural~ filters each source with head-related transfer functions for headphone listening.")
AURN_EXTERNAL(41, BinauralNearfieldTilda, "aurn.binaural.nearfield~",
    "Near-field binaural synthesis.",
    "aurn.binaural~",
    "aurn.binaural.nearfield~ adds the near-field level differences of close sources to binaural synthesis.")
AURN_EXTERNAL(42, HoaEncoderTilda, "aurn.hoa.encoder~",
    "Higher-order Ambisonics encoder.",
    "aurn.hoa.decoder~, aurn.hoa.rotate~",
    "aurn.hoa.encoder~ encodes each source into spherical-harmonic channels of the chosen order.")
AURN_EXTERNAL(43, HoaDecoderTilda, "aurn.hoa.decoder~",
    "Higher-order Ambisonics decoder.",
    "aurn.hoa.encoder~, aurn.speakers",
    "aurn.hoa.decoder~ decodes spherical-harmonic channels for a loudspeaker layout.")
AURN_EXTERNAL(44, HoaRotateTilda, "aurn.hoa.rotate~",
    "Rotates an Ambisonics sound field.",
    "aurn.hoa.encoder~",
    "aurn.hoa.rotate~ rotates the whole Ambisonics sound field by yaw, pitch and roll.")
AURN_EXTERNAL(45, Viewer, "aurn.viewer",
    "Displays sources and loudspeakers.",
    "aurn.speakers.display",
    "aurn.viewer shows the positions of the sources, the loudspeakers and the listener and lets you move them "
    "with the mouse.")
AURN_UNDOCUMENTED_EXTERNAL(46, ViewerEmbedded, "aurn.viewer.embedded")
AURN_EXTERNAL(47, HoaMirrorTilda, "aurn.hoa.mirror~",
    "Mirrors an Ambisonics sound field.",
    "aurn.hoa.rotate~",
    "aurn.hoa.mirror~ reflects the Ambisonics sound field across the chosen plane.")
AURN_EXTERNAL(48, HoaFocusTilda, "aurn.hoa.focus~",
    "Focuses an Ambisonics sound field.",
    "aurn.hoa.warp~",
    "aurn.hoa.focus~ boosts the part of the sound field around a direction and attenuates the rest.")
AURN_EXTERNAL(49, HoaWarpTilda, "aurn.hoa.warp~",
    "Warps an Ambisonics sound field.",
    "aurn.hoa.focus~",
    "aurn.hoa.warp~ moves sound towards a pole or towards the equator of the sound field.")
AURN_EXTERNAL(50, HoaBlurTilda, "aurn.hoa.blur~",
    "Blurs an Ambisonics sound field.",
    "aurn.hoa.focus~",
    "aurn.hoa.blur~ lowers the spatial resolution by weighting the higher orders down.")
AURN_EXTERNAL(51, HoaConverterTilda, "aurn.hoa.converter~",
    "Converts Ambisonics formats.",
    "aurn.hoa.encoder~",
    "aurn.hoa.converter~ converts between channel orders and normalisations (ACN, FuMa, SN3D, N3D).")
AURN_EXTERNAL(52, HoaBinauralTilda, "aurn.hoa.binaural~",
    "Binaural decoding of Ambisonics.",
    "aurn.hoa.decoder~, aurn.binaural~",
    "aurn.hoa.binaural~ renders Ambisonics channels for headphones through virtual loudspeakers or "
    "spherical-harmonic filters.")
AURN_EXTERNAL(53, HoaScopeTilda, "aurn.hoa.scope~",
    "Displays an Ambisonics sound field.",
    "aurn.hoa.analysis~",
    "aurn.hoa.scope~ draws the energy of the Ambisonics sound field over the sphere.")
AURN_EXTERNAL(54, HoaAnalysisTilda, "aurn.hoa.analysis~",
    "Analyses an Ambisonics sound field.",
    "aurn.hoa.scope~",
    "aurn.hoa.analysis~ estimates the direction and the diffuseness of the sound field.")
AURN_EXTERNAL(55, HoaBeamTilda, "aurn.hoa.beam~",
    "Beamforming on Ambisonics.",
    "aurn.hoa.analysis~",
    "aurn.hoa.beam~ extracts the signal of a virtual microphone pointing in a given direction.")
AURN_EXTERNAL(56, HoaNfcTilda, "aurn.hoa.nfc~",
    "Near-field compensation filters.",
    "aurn.hoa.encoder~",
    "aurn.hoa.nfc~ applies the near-field compensation filters of higher-order Ambisonics.")
AURN_EXTERNAL(57, HoaShelfTilda, "aurn.hoa.shelf~",
    "Ambisonics shelving filters.",
    "aurn.hoa.decoder~",
    "aurn.hoa.shelf~ applies per-order shelving filters for dual-band decoding.")
AURN_EXTERNAL(58, HoaTransform, "aurn.hoa.transform",
    "Computes Ambisonics transform matrices.",
    "aurn.hoa.matrix",
    "aurn.hoa.transform computes the matrices of rotations and other transforms of the sound field.")
AURN_EXTERNAL(59, HoaMatrix, "aurn.hoa.matrix",
    "Computes Ambisonics decoding matrices.",
    "aurn.hoa.decoder~",
    "aurn.hoa.matrix computes and outputs the decoding matrix for a loudspeaker layout.")
AURN_EXTERNAL(60, HoaViewer, "aurn.hoa.viewer",
    "Displays Ambisonics settings.",
    "aurn.hoa.scope~",
    "aurn.hoa.viewer shows the spherical harmonics and the decoding settings.")
AURN_EXTERNAL(61, BformatTilda, "aurn.bformat~",
    "First-order Ambisonics encoder.",
    "aurn.hoa.encoder~",
    "aurn.bformat~ encodes each source in B-format (W, X, Y, Z).")
AURN_EXTERNAL(62, UhjEncoderTilda, "aurn.uhj.encoder~",
    "UHJ encoder.",
    "aurn.uhj.decoder~",
    "aurn.uhj.encoder~ encodes B-format into two-channel UHJ.")
AURN_EXTERNAL(63, UhjDecoderTilda, "aurn.uhj.decoder~",
    "UHJ decoder.",
    "aurn.uhj.encoder~",
    "aurn.uhj.decoder~ decodes two-channel UHJ into B-format.")
AURN_EXTERNAL(64, TransauralTilda, "aurn.transaural~",
    "Transaural decoding.",
    "aurn.binaural~",
    "aurn.transaural~ turns binaural signals into two loudspeaker feeds with crosstalk cancellation.")
AURN_EXTERNAL(65, MatrixDecoderTilda, "aurn.matrix.decoder~",
    "Matrix surround decoding.",
    "aurn.decoder~",
    "aurn.matrix.decoder~ decodes matrix-encoded stereo (Lt/Rt, M/S) into several channels.")
AURN_EXTERNAL(66, DecoderTilda, "aurn.decoder~",
    "Multichannel decoding.",
    "aurn.hoa.decoder~, aurn.transaural~",
    "aurn.decoder~ decodes pan channels for the loudspeakers with the chosen decoding technique.")
AURN_EXTERNAL(67, MsTilda, "aurn.ms~",
    "Mid-side stereo.",
    "aurn.stereo~",
    "aurn.ms~ encodes and decodes mid-side stereo.")
AURN_EXTERNAL(68, XyTilda, "aurn.xy~",
    "Coincident stereo pair.",
    "aurn.stereo~",
    "aurn.xy~ simulates a coincident pair of directional microphones.")
AURN_EXTERNAL(69, AbTilda, "aurn.ab~",
    "Spaced stereo pair.",
    "aurn.stereo~",
    "aurn.ab~ simulates a spaced pair of omnidirectional microphones, with time differences.")
AURN_EXTERNAL(70, SubwooferTilda, "aurn.subwoofer~",
    "Subwoofer feeds.",
    "aurn.crossover~",
    "aurn.subwoofer~ feeds the subwoofers from the sources with their own panning law.")
AURN_EXTERNAL(71, ReverbTilda, "aurn.reverb~",
    "Feedback-delay-network reverberation.",
    "aurn.room~, aurn.early~",
    "aurn.reverb~ is a feedback-delay-network reverberator with frequency-dependent decay times.")
AURN_EXTERNAL(72, FdnTilda, "aurn.fdn~",
    "Feedback delay network.",
    "aurn.reverb~",
    "aurn.fdn~ is a bare feedback delay network with a choice of feedback matrices.")
AURN_EXTERNAL(73, EarlyTilda, "aurn.early~",
    "Early reflections.",
    "aurn.reverb~, aurn.cluster~",
    "aurn.early~ produces the early reflections of a room as delayed and filtered copies of the source.")
AURN_EXTERNAL(74, ClusterTilda, "aurn.cluster~",
    "Reflection cluster.",
    "aurn.early~",
    "aurn.cluster~ produces the dense cluster of reflections between the early reflections and the late "
    "reverberation.")
AURN_EXTERNAL(75, AirTilda, "aurn.air~",
    "Air absorption.",
    "aurn.doppler~",
    "aurn.air~ filters a source by the air absorption of its distance.")
AURN_EXTERNAL(76, DopplerTilda, "aurn.doppler~",
    "Propagation delay.",
    "aurn.air~",
    "aurn.doppler~ delays a source by its propagation time, with the Doppler effect of its movements.")
AURN_EXTERNAL(77, SourceTilda, "aurn.source~",
    "Source processing.",
    "aurn.room~",
    "aurn.source~ applies the distance, air absorption and directivity of one source.")
AURN_EXTERNAL(78, RoomTilda, "aurn.room~",
    "Room processing.",
    "aurn.reverb~, aurn.source~",
    "aurn.room~ renders the room effect of one or several sources.")
AURN_EXTERNAL(79, Oper, "aurn.oper",
    "Perceptual operator.",
    "aurn.aurn~, aurn.oper_",
    "aurn.oper turns perceptual factors into the low-level parameters of the spatial processor, with its own "
    "user interface.")
AURN_UNDOCUMENTED_EXTERNAL(80, OperEmbedded, "aurn.oper.embedded")
AURN_EXTERNAL(81, LowLevelOper, "aurn.oper_",
    "Perceptual operator without user interface.",
    "aurn.oper, aurn.aurn~",
    "aurn.oper_ turns perceptual factors into the low-level parameters of the spatial processor.")
AURN_EXTERNAL(82, EqualizerTilda, "aurn.equalizer~",
    "Multichannel equaliser.",
    "aurn.biquad~, aurn.filterbank~",
    "aurn.equalizer~ applies a cascade of parametric filters to every channel.")
AURN_EXTERNAL(83, BiquadTilda, "aurn.biquad~",
    "Biquad filters.",
    "aurn.equalizer~",
    "aurn.biquad~ applies second-order filters designed from type, frequency, gain and quality.")
AURN_EXTERNAL(84, FilterbankTilda, "aurn.filterbank~",
    "Filter bank.",
    "aurn.equalizer~",
    "aurn.filterbank~ splits signals into frequency bands.")
AURN_EXTERNAL(85, ShelfTilda, "aurn.shelf~",
    "Shelving filters.",
    "aurn.equalizer~",
    "aurn.shelf~ applies low- and high-shelving filters.")
AURN_EXTERNAL(86, CompressorTilda, "aurn.compressor~",
    "Multichannel compressor.",
    "aurn.limiter~",
    "aurn.compressor~ reduces the dynamic range of every channel.")
AURN_EXTERNAL(87, LimiterTilda, "aurn.limiter~",
    "Multichannel limiter.",
    "aurn.compressor~",
    "aurn.limiter~ keeps every channel below a threshold.")
AURN_EXTERNAL(88, GainTilda, "aurn.gain~",
    "Multichannel gain.",
    "aurn.mute~",
    "aurn.gain~ applies a gain to every channel, with ramps.")
AURN_EXTERNAL(89, MuteTilda, "aurn.mute~",
    "Multichannel mute.",
    "aurn.gain~",
    "aurn.mute~ mutes and unmutes channels with short ramps.")
AURN_EXTERNAL(90, AlignTilda, "aurn.align~",
    "Loudspeaker alignment.",
    "aurn.speakers.align",
    "aurn.align~ applies the delay and gain of every loudspeaker so that all sound as if they were at the same "
    "distance.")
AURN_EXTERNAL(91, NoiseTilda, "aurn.noise~",
    "Multichannel noise.",
    "aurn.sweep~",
    "aurn.noise~ produces white or pink noise on every channel.")
AURN_EXTERNAL(92, SweepTilda, "aurn.sweep~",
    "Sine sweep.",
    "aurn.ir.deconvolve",
    "aurn.sweep~ produces exponential sine sweeps for measuring impulse responses.")
AURN_EXTERNAL(93, ImpulseTilda, "aurn.impulse~",
    "Impulse generator.",
    "aurn.sweep~",
    "aurn.impulse~ produces impulses and clicks on every channel.")
AURN_EXTERNAL(94, ConvolverTilda, "aurn.convolver~",
    "Multichannel convolution.",
    "aurn.fir~",
    "aurn.convolver~ convolves signals with impulse responses of any length.")
AURN_EXTERNAL(95, FirTilda, "aurn.fir~",
    "FIR filters.",
    "aurn.convolver~",
    "aurn.fir~ applies finite impulse response filters.")
AURN_EXTERNAL(96, IirTilda, "aurn.iir~",
    "IIR filters.",
    "aurn.biquad~",
    "aurn.iir~ applies infinite impulse response filters given by their coefficients.")
AURN_EXTERNAL(97, CrossoverTilda, "aurn.crossover~",
    "Crossover filters.",
    "aurn.subwoofer~",
    "aurn.crossover~ splits signals into bands with Linkwitz-Riley filters.")
AURN_EXTERNAL(98, MixerTilda, "aurn.mixer~",
    "Multichannel mixer.",
    "aurn.matrix~",
    "aurn.mixer~ mixes many inputs to many outputs.")
AURN_EXTERNAL(99, MatrixTilda, "aurn.matrix~",
    "Gain matrix.",
    "aurn.mixer~, aurn.router~",
    "aurn.matrix~ mixes its inputs into its outputs through a matrix of gains.")
AURN_EXTERNAL(100, RouterTilda, "aurn.router~",
    "Channel router.",
    "aurn.matrix~",
    "aurn.router~ sends every input to any output.")
AURN_EXTERNAL(101, MeterTilda, "aurn.meter~",
    "Multichannel level meter.",
    "aurn.rms~, aurn.peak~",
    "aurn.meter~ shows the levels of many channels.")
AURN_EXTERNAL(102, RmsTilda, "aurn.rms~",
    "RMS levels.",
    "aurn.meter~",
    "aurn.rms~ outputs the RMS level of every channel.")
AURN_EXTERNAL(103, PeakTilda, "aurn.peak~",
    "Peak levels.",
    "aurn.meter~",
    "aurn.peak~ outputs the peak level of every channel.")
AURN_EXTERNAL(104, SpectrumTilda, "aurn.spectrum~",
    "Spectrum display.",
    "aurn.sonogram~",
    "aurn.spectrum~ shows the spectrum of one or several channels.")
AURN_EXTERNAL(105, CorrelationTilda, "aurn.correlation~",
    "Channel correlation.",
    "aurn.phasescope~",
    "aurn.correlation~ outputs the correlation between pairs of channels.")
AURN_EXTERNAL(106, PhasescopeTilda, "aurn.phasescope~",
    "Phase scope.",
    "aurn.correlation~",
    "aurn.phasescope~ shows the stereo image of two channels.")
AURN_EXTERNAL(107, SonogramTilda, "aurn.sonogram~",
    "Sonogram display.",
    "aurn.spectrum~",
    "aurn.sonogram~ shows the spectrum of a channel over time.")
AURN_EXTERNAL(108, IrAnalysis, "aurn.ir.analysis",
    "Impulse response analysis.",
    "aurn.ir.edc, aurn.ir.tr",
    "aurn.ir.analysis computes the acoustic parameters of an impulse response.")
AURN_EXTERNAL(109, IrRecordTilda, "aurn.ir.record~",
    "Impulse response measurement.",
    "aurn.sweep~, aurn.ir.deconvolve",
    "aurn.ir.record~ plays sweeps and records the responses of a room.")
AURN_EXTERNAL(110, IrDeconvolve, "aurn.ir.deconvolve",
    "Impulse response deconvolution.",
    "aurn.ir.record~",
    "aurn.ir.deconvolve turns recorded sweep responses into impulse responses.")
AURN_EXTERNAL(111, IrEdc, "aurn.ir.edc",
    "Energy decay curves.",
    "aurn.ir.tr",
    "aurn.ir.edc computes the energy decay curve of an impulse response per band.")
AURN_EXTERNAL(112, IrTr, "aurn.ir.tr",
    "Reverberation times.",
    "aurn.ir.edc",
    "aurn.ir.tr estimates the reverberation time of an impulse response per band.")
AURN_EXTERNAL(113, IrDisplay, "aurn.ir.display",
    "Impulse response display.",
    "aurn.ir.analysis",
    "aurn.ir.display draws impulse responses and their decay curves.")
AURN_EXTERNAL(114, SofaRead, "aurn.sofa.read",
    "Reads SOFA files.",
    "aurn.sofa.info, aurn.sofa.write",
    "aurn.sofa.read loads the measurements of a SOFA file into a buffer.")
AURN_EXTERNAL(115, SofaInfo, "aurn.sofa.info",
    "Describes SOFA files.",
    "aurn.sofa.read",
    "aurn.sofa.info outputs the attributes and dimensions of a SOFA file.")
AURN_EXTERNAL(116, SofaWrite, "aurn.sofa.write",
    "Writes SOFA files.",
    "aurn.sofa.read",
    "aurn.sofa.write saves measurements in a SOFA file.")
AURN_EXTERNAL(117, HrtfInfo, "aurn.hrtf.info",
    "Describes HRTF sets.",
    "aurn.binaural~",
    "aurn.hrtf.info outputs the measurement points and properties of an HRTF set.")
AURN_EXTERNAL(118, Speakers, "aurn.speakers",
    "Loudspeaker layouts.",
    "aurn.speakers.display",
    "aurn.speakers stores loudspeaker layouts and outputs their positions.")
AURN_EXTERNAL(119, SpeakersDisplay, "aurn.speakers.display",
    "Loudspeaker layout display.",
    "aurn.speakers",
    "aurn.speakers.display draws a loudspeaker layout.")
AURN_EXTERNAL(120, AurnTilda, "aurn.aurn~",
    "Aurnomat.",
    "aurn.aurn_~, aurn.oper",
    "aurn.aurn~ is the spatial processor driven by perceptual factors: it combines aurn.oper_ and aurn.aurn_~.")
AURN_EXTERNAL(121, LowLevelAurnTilda, "aurn.aurn_~",
    "Aurnomat with low-level messaging.",
    "aurn.oper_, aurn.aurn~",
    "aurn.aurn_~ is very similar to aurn.aurn~ except that it takes as input so-called low-level messages "
    "while aurn.aurn~ uses high-level messages (i.e. perceptual factors). In other words, aurn.aurn~ = "
    "aurn.oper_ + aurn.aurn_~.")
AURN_EXTERNAL(122, HrtfDisplay, "aurn.hrtf.display",
    "HRTF display.",
    "aurn.hrtf.info",
    "aurn.hrtf.display draws the responses of an HRTF set.")
AURN_EXTERNAL(123, HrtfInterpolate, "aurn.hrtf.interpolate",
    "HRTF interpolation.",
    "aurn.binaural~",
    "aurn.hrtf.interpolate computes the response of an HRTF set for any direction.")
AURN_EXTERNAL(124, Itd, "aurn.itd",
    "Interaural time differences.",
    "aurn.binaural~",
    "aurn.itd computes the interaural time difference of a direction with a choice of head models.")
AURN_EXTERNAL(125, SpeakersDelaunay, "aurn.speakers.delaunay",
    "Triangulates loudspeaker layouts.",
    "aurn.vbap~",
    "aurn.speakers.delaunay computes the triangles of a three-dimensional loudspeaker layout.")
AURN_EXTERNAL(126, SpeakersAlign, "aurn.speakers.align",
    "Computes loudspeaker alignment.",
    "aurn.align~",
    "aurn.speakers.align computes the delays and gains that align a loudspeaker layout.")
AURN_EXTERNAL(127, Snapshot, "aurn.snapshot",
    "Scene snapshots.",
    "aurn.preset",
    "aurn.snapshot stores and recalls the state of a spatial scene.")
AURN_EXTERNAL(128, Preset, "aurn.preset",
    "Presets.",
    "aurn.snapshot",
    "aurn.preset stores and interpolates presets of the objects of the family.")
AURN_EXTERNAL(129, Cue, "aurn.cue",
    "Cue list.",
    "aurn.timeline",
    "aurn.cue stores cues of a scene and recalls them in order.")
AURN_EXTERNAL(130, Timeline, "aurn.timeline",
    "Timeline of scene changes.",
    "aurn.cue, aurn.sequencer",
    "aurn.timeline schedules scene changes on a time line.")
AURN_EXTERNAL(131, Sequencer, "aurn.sequencer",
    "Sequencer of messages.",
    "aurn.timeline",
    "aurn.sequencer records and plays back messages in time.")
AURN_EXTERNAL(132, Turntable, "aurn.turntable",
    "Measurement turntable control.",
    "aurn.ir.record~",
    "aurn.turntable drives a turntable for directivity and HRTF measurements.")
AURN_EXTERNAL(133, WfsTilda, "aurn.wfs~",
    "Wave field synthesis.",
    "aurn.pan~",
    "aurn.wfs~ drives a linear loudspeaker array with wave field synthesis.")
AURN_EXTERNAL(134, VmicTilda, "aurn.vmic~",
    "Virtual microphones.",
    "aurn.hoa.beam~",
    "aurn.vmic~ simulates microphones of any directivity placed in the scene.")
AURN_EXTERNAL(135, DirectivityTilda, "aurn.directivity~",
    "Source directivity.",
    "aurn.source~",
    "aurn.directivity~ filters a source by its directivity towards the listener.")
AURN_EXTERNAL(136, RadiationTilda, "aurn.radiation~",
    "Source radiation.",
    "aurn.directivity~",
    "aurn.radiation~ spreads a source over several directions to render its radiation.")
AURN_EXTERNAL(137, WidthTilda, "aurn.width~",
    "Source width.",
    "aurn.pan~",
    "aurn.width~ widens a source by decorrelated copies.")
AURN_EXTERNAL(138, DecorrelateTilda, "aurn.decorrelate~",
    "Decorrelation filters.",
    "aurn.width~",
    "aurn.decorrelate~ decorrelates channels with all-pass filters.")
AURN_EXTERNAL(139, DownmixTilda, "aurn.downmix~",
    "Downmixing.",
    "aurn.matrix~",
    "aurn.downmix~ folds multichannel formats down to fewer channels.")
AURN_EXTERNAL(140, UpmixTilda, "aurn.upmix~",
    "Upmixing.",
    "aurn.downmix~",
    "aurn.upmix~ spreads stereo signals over more channels.")
AURN_EXTERNAL(141, LoudnessTilda, "aurn.loudness~",
    "Loudness measurement.",
    "aurn.meter~",
    "aurn.loudness~ measures loudness over several channels.")
AURN_EXTERNAL(142, TestTilda, "aurn.test~",
    "Loudspeaker test.",
    "aurn.noise~",
    "aurn.test~ sends a test signal to each loudspeaker in turn.")
AURN_EXTERNAL(143, AurnomatTilda, "aurnomat~",
    "Aurnomat in one box.",
    "aurn.aurn~",
    "aurnomat~ is the whole spatial processor with its perceptual operator and its viewer in one box.")
AURN_EXTERNAL(144, AurnomatAbout, "aurnomat.about",
    "About the Aurnomat family.",
    "aurnomat~",
    "aurnomat.about posts the versions of the objects of the family and their documentation folder.")
AURN_EXTERNAL(145, Scene, "aurn.scene",
    "Scene description.",
    "aurn.snapshot",
    "aurn.scene keeps the description of a spatial scene (sources, rooms, loudspeakers) and outputs it as "
    "messages.")
AURN_EXTERNAL(146, McSplitTilda, "aurn.mc.split~",
    "Splits multichannel cords.",
    "aurn.mc.combine~",
    "aurn.mc.split~ splits a multichannel cord into single channels.")
AURN_EXTERNAL(147, McCombineTilda, "aurn.mc.combine~",
    "Combines channels into a multichannel cord.",
    "aurn.mc.split~",
    "aurn.mc.combine~ combines single channels into one multichannel cord.")
AURN_EXTERNAL(148, Ild, "aurn.ild",
    "Interaural level differences.",
    "aurn.itd",
    "aurn.ild computes the interaural level difference of a direction per frequency band.")
AURN_EXTERNAL(149, DistanceTilda, "aurn.distance~",
    "Distance cues.",
    "aurn.air~, aurn.doppler~",
    "aurn.distance~ applies the level, delay and air absorption that go with the distance of a source.")

AURN_EMBEDDED_NAME("aurn.hoa.viewer.embedded", HoaViewer)
AURN_EMBEDDED_NAME("aurn.speakers.display.embedded", SpeakersDisplay)
AURN_EMBEDDED_NAME("aurn.ir.display.embedded", IrDisplay)
AURN_EMBEDDED_NAME("aurn.hrtf.display.embedded", HrtfDisplay)
AURN_EMBEDDED_NAME("aurn.osc.view.embedded", OscView)
AURN_EMBEDDED_NAME("aurn.timeline.embedded", Timeline)
