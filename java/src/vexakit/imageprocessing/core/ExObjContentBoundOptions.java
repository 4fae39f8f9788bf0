package vexakit.imageprocessing.core;

/**
 * Options of ExtractObjectsCalculateContentBound. With
 * _OptimizedForRepetition the native search tree is kept in _InternalCache
 * for later calls on the same data (it lives as long as the data).
 */
public class ExObjContentBoundOptions {
    public boolean _OptimizedForRepetition;
    public long _InternalCache;
    public long _FullObjectMargin;
}
