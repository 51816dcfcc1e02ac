// Registration of the native instrument routines: compiled as part of dsp_3do_instruments.cpp.

void dsp3DO::registerInstruments()
{
	static const dspInstrumentEntry table[] = {
		{dsp_3do_instruments[0].pattern, dsp_3do_instruments[0].name, dsp_3do_instruments[0].clock_count, dsp_3do_instruments[0].size, static_cast<dspRoutine>(&dsp3DO::add_6_3MDB7BH), entrylist_add_6_3MDB7BH, int(sizeof(entrylist_add_6_3MDB7BH) / sizeof(entrylist_add_6_3MDB7BH[0]))},
	};
	registerInstruments(table, int(sizeof(table) / sizeof(table[0])));
}
