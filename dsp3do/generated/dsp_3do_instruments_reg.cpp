	// Registers the routine by name, then any entries after the list's first.
	instruments.insert("add_6_3MDB7BH",&dsp3DO::add_6_3MDB7BH);
	for(uint32 i=1;i<(sizeof(entrylist_add_6_3MDB7BH)/sizeof(entrylist_add_6_3MDB7BH[0]));i++)instruments_entries.insertMulty("add_6_3MDB7BH",entrylist_add_6_3MDB7BH[i]);
