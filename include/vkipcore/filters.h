/* Classic filters: rank (median, minimum, maximum) and their relatives. */
#ifndef VKIPCORE_FILTERS_H
#define VKIPCORE_FILTERS_H
#endif
