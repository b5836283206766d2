#pragma once

// Every record type of the library database.
#include "store/CatalogueRecords.h"
#include "store/CatalogueResultTypes.h"
#include "store/FileRecords.h"
#include "store/PodcastSubscriptionRecords.h"
#include "store/ProfileActivityRecords.h"
#include "store/ProfileRecords.h"
#include "store/ShowSongYouTubeRecords.h"
