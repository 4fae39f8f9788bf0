// The butterflies of one mixed-radix factor, for one vector width: this
// file is included once per width (V two or four doubles) into its own
// namespace by fft.cpp; the wider copy is compiled for processors with
// four-double vectors. Every lane computes the same products and sums in
// the same order in either copy.

inline V Ld(const double* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void St(double* p, V v) { __builtin_memcpy(p, &v, sizeof v); }
inline V Splat(double x) {
  V v;
  for (uint32_t i = 0; i < W; ++i) v[i] = x;
  return v;
}
// (r, i) *= (c + i s).
inline void Rot(V& r, V& i, V c, V s) {
  const V a = r;
  r = a * c - i * s;
  i = i * c + a * s;
}

// Combines the p sub-transforms of length m at outR/outI (eight lanes per
// value) into the transform of length p m, in place.
void MixedKernel(const MixedArgs& args) {
  constexpr size_t L = kLanes;
  double* const outR = args.outR;
  double* const outI = args.outI;
  const uint32_t m = args.m, p = args.p, tstep = args.tstep;
  const int sign = args.sign;
  const double* const c_ = args.c;
  const double* const s_ = args.s;
  double* const tmpR_ = args.tmpR;
  double* const tmpI_ = args.tmpI;
  const double sg = sign < 0 ? -1.0 : 1.0;
  // v *= W^e on eight lanes.
  auto twiddle = [&](double* vr, double* vi, size_t e) {
    const double c = c_[e], s = sg * s_[e];
    for (size_t j = 0; j < L; ++j) {
      const double a = vr[j], b = vi[j];
      vr[j] = a * c - b * s;
      vi[j] = b * c + a * s;
    }
  };
  // The first value of every group needs no twiddle.
  auto at = [&](double* base, uint32_t r, uint32_t k) { return base + (static_cast<size_t>(r) * m + k) * L; };
  if (p == 2) {
    for (uint32_t k = 0; k < m; ++k) {
      double* ar = at(outR, 0, k);
      double* ai = at(outI, 0, k);
      double* br = at(outR, 1, k);
      double* bi = at(outI, 1, k);
      const size_t c_e = static_cast<size_t>(k) * tstep;
      const V c = Splat(c_[c_e]), s = Splat(sg * s_[c_e]);
      for (size_t j = 0; j < L; j += W) {
        V yr = Ld(br + j), yi = Ld(bi + j);
        if (k != 0) Rot(yr, yi, c, s);
        const V xr = Ld(ar + j), xi = Ld(ai + j);
        St(ar + j, xr + yr);
        St(ai + j, xi + yi);
        St(br + j, xr - yr);
        St(bi + j, xi - yi);
      }
    }
    return;
  }
  if (p == 4) {
    const bool forward = sign < 0;
    for (uint32_t k = 0; k < m; ++k) {
      double* r0 = at(outR, 0, k);
      double* i0 = at(outI, 0, k);
      double* r1 = at(outR, 1, k);
      double* i1 = at(outI, 1, k);
      double* r2 = at(outR, 2, k);
      double* i2 = at(outI, 2, k);
      double* r3 = at(outR, 3, k);
      double* i3 = at(outI, 3, k);
      const size_t e = static_cast<size_t>(k) * tstep;
      const size_t ca_e = e;
      const V ca = Splat(c_[ca_e]), sa = Splat(sg * s_[ca_e]);
      const size_t cb_e = 2 * e;
      const V cb = Splat(c_[cb_e]), sb = Splat(sg * s_[cb_e]);
      const size_t cc_e = 3 * e;
      const V cc = Splat(c_[cc_e]), sc = Splat(sg * s_[cc_e]);
      for (size_t j = 0; j < L; j += W) {
        V x1r = Ld(r1 + j), x1i = Ld(i1 + j);
        V x2r = Ld(r2 + j), x2i = Ld(i2 + j);
        V x3r = Ld(r3 + j), x3i = Ld(i3 + j);
        if (k != 0) {
          Rot(x1r, x1i, ca, sa);
          Rot(x2r, x2i, cb, sb);
          Rot(x3r, x3i, cc, sc);
        }
        const V x0r = Ld(r0 + j), x0i = Ld(i0 + j);
        const V ar = x0r + x2r, ai = x0i + x2i, br = x0r - x2r, bi = x0i - x2i;
        const V cr = x1r + x3r, ci = x1i + x3i, dr = x1r - x3r, di = x1i - x3i;
        // d times -i (forward) or +i (inverse).
        const V er = forward ? di : -di, ei = forward ? -dr : dr;
        St(r0 + j, ar + cr);
        St(i0 + j, ai + ci);
        St(r1 + j, br + er);
        St(i1 + j, bi + ei);
        St(r2 + j, ar - cr);
        St(i2 + j, ai - ci);
        St(r3 + j, br - er);
        St(i3 + j, bi - ei);
      }
    }
    return;
  }
  const size_t pstep = static_cast<size_t>(m) * tstep;  // W_p on the table
  if (p == 3) {
    const V c1 = Splat(c_[pstep]), s1 = Splat(sg * s_[pstep]);
    for (uint32_t k = 0; k < m; ++k) {
      double* r0 = at(outR, 0, k);
      double* i0 = at(outI, 0, k);
      double* r1 = at(outR, 1, k);
      double* i1 = at(outI, 1, k);
      double* r2 = at(outR, 2, k);
      double* i2 = at(outI, 2, k);
      const size_t ca_e = static_cast<size_t>(k) * tstep;
      const V ca = Splat(c_[ca_e]), sa = Splat(sg * s_[ca_e]);
      const size_t cb_e = 2 * static_cast<size_t>(k) * tstep;
      const V cb = Splat(c_[cb_e]), sb = Splat(sg * s_[cb_e]);
      for (size_t j = 0; j < L; j += W) {
        V x1r = Ld(r1 + j), x1i = Ld(i1 + j);
        V x2r = Ld(r2 + j), x2i = Ld(i2 + j);
        if (k != 0) {
          Rot(x1r, x1i, ca, sa);
          Rot(x2r, x2i, cb, sb);
        }
        const V x0r = Ld(r0 + j), x0i = Ld(i0 + j);
        const V tr = x1r + x2r, ti = x1i + x2i;
        const V dr = x1r - x2r, di = x1i - x2i;
        const V ar = x0r + c1 * tr, ai = x0i + c1 * ti;
        St(r0 + j, x0r + tr);
        St(i0 + j, x0i + ti);
        St(r1 + j, ar - s1 * di);
        St(i1 + j, ai + s1 * dr);
        St(r2 + j, ar + s1 * di);
        St(i2 + j, ai - s1 * dr);
      }
    }
    return;
  }
  if (p == 5) {
    // The symmetric form: W_5^(5-q) is the conjugate of W_5^q.
    const V c1 = Splat(c_[pstep]), s1 = Splat(sg * s_[pstep]);
    const V c2 = Splat(c_[2 * pstep]), s2 = Splat(sg * s_[2 * pstep]);
    for (uint32_t k = 0; k < m; ++k) {
      double* xr[5];
      double* xi[5];
      V tc[5], ts[5];
      for (uint32_t r = 0; r < 5; ++r) {
        xr[r] = at(outR, r, k);
        xi[r] = at(outI, r, k);
        const size_t e = static_cast<size_t>(r) * k * tstep;
        tc[r] = Splat(c_[e]);
        ts[r] = Splat(sg * s_[e]);
      }
      for (size_t j = 0; j < L; j += W) {
        V vr[5], vi[5];
        for (uint32_t r = 0; r < 5; ++r) {
          vr[r] = Ld(xr[r] + j);
          vi[r] = Ld(xi[r] + j);
          if (r != 0 && k != 0) Rot(vr[r], vi[r], tc[r], ts[r]);
        }
        const V t1r = vr[1] + vr[4], t1i = vi[1] + vi[4];
        const V d1r = vr[1] - vr[4], d1i = vi[1] - vi[4];
        const V t2r = vr[2] + vr[3], t2i = vi[2] + vi[3];
        const V d2r = vr[2] - vr[3], d2i = vi[2] - vi[3];
        const V x0r = vr[0], x0i = vi[0];
        const V ar = x0r + c1 * t1r + c2 * t2r, ai = x0i + c1 * t1i + c2 * t2i;
        const V br = x0r + c2 * t1r + c1 * t2r, bi = x0i + c2 * t1i + c1 * t2i;
        // i (s1 d1 + s2 d2) and i (s2 d1 - s1 d2)
        const V er = -(s1 * d1i + s2 * d2i), ei = s1 * d1r + s2 * d2r;
        const V fr = -(s2 * d1i - s1 * d2i), fi = s2 * d1r - s1 * d2r;
        St(xr[0] + j, x0r + t1r + t2r);
        St(xi[0] + j, x0i + t1i + t2i);
        St(xr[1] + j, ar + er);
        St(xi[1] + j, ai + ei);
        St(xr[4] + j, ar - er);
        St(xi[4] + j, ai - ei);
        St(xr[2] + j, br + fr);
        St(xi[2] + j, bi + fi);
        St(xr[3] + j, br - fr);
        St(xi[3] + j, bi - fi);
      }
    }
    return;
  }
  // Any other odd prime: the inputs r and p - r meet the conjugate
  // twiddles, so every pair enters as a sum t times a cosine and a
  // difference d times i and a sine; outputs q and p - q share those sums.
  // A quarter of the products of the plain p x p sum.
  const uint32_t half = (p - 1) / 2;
  // Per output q, per pair r: the cosine and the signed sine of W^(q r),
  // each twice (for two lanes at once). W^(p-e) is the conjugate of W^e.
  double twc[30 * 30], tws[30 * 30];
  for (uint32_t q = 1; q <= half; ++q) {
    uint32_t e = 0;
    for (uint32_t r = 1; r <= half; ++r) {
      e += q;
      if (e >= p) e -= p;
      const double c = e <= half ? c_[e * pstep] : c_[(p - e) * pstep];
      const double sn = e <= half ? sg * s_[e * pstep] : -sg * s_[(p - e) * pstep];
      twc[(q - 1) * half + (r - 1)] = c;
      tws[(q - 1) * half + (r - 1)] = sn;
    }
  }
  double* tR = tmpR_;
  double* tI = tmpI_;
  for (uint32_t k = 0; k < m; ++k) {
    const double* x0r = outR + static_cast<size_t>(k) * L;
    const double* x0i = outI + static_cast<size_t>(k) * L;
    for (uint32_t r = 1; r <= half; ++r) {
      double ar[L], ai[L], br[L], bi[L];
      std::memcpy(ar, outR + (static_cast<size_t>(r) * m + k) * L, sizeof ar);
      std::memcpy(ai, outI + (static_cast<size_t>(r) * m + k) * L, sizeof ai);
      std::memcpy(br, outR + (static_cast<size_t>(p - r) * m + k) * L, sizeof br);
      std::memcpy(bi, outI + (static_cast<size_t>(p - r) * m + k) * L, sizeof bi);
      if (k != 0) {
        twiddle(ar, ai, static_cast<size_t>(r) * k * tstep);
        twiddle(br, bi, static_cast<size_t>(p - r) * k * tstep);
      }
      // t at r, d at p - r.
      for (size_t j = 0; j < L; ++j) {
        tR[r * L + j] = ar[j] + br[j];
        tI[r * L + j] = ai[j] + bi[j];
        tR[(p - r) * L + j] = ar[j] - br[j];
        tI[(p - r) * L + j] = ai[j] - bi[j];
      }
    }
    double sumR[L], sumI[L];
    std::memcpy(sumR, x0r, sizeof sumR);
    std::memcpy(sumI, x0i, sizeof sumI);
    for (uint32_t r = 1; r <= half; ++r)
      for (size_t j = 0; j < L; ++j) {
        sumR[j] += tR[r * L + j];
        sumI[j] += tI[r * L + j];
      }
    for (uint32_t q = 1; q <= half; ++q) {
      const double* cq = twc + (q - 1) * half;
      const double* sq = tws + (q - 1) * half;
      double* oq_r = outR + (k + static_cast<size_t>(q) * m) * L;
      double* oq_i = outI + (k + static_cast<size_t>(q) * m) * L;
      double* op_r = outR + (k + static_cast<size_t>(p - q) * m) * L;
      double* op_i = outI + (k + static_cast<size_t>(p - q) * m) * L;
      for (size_t j = 0; j < L; j += W) {
        V aR = Ld(x0r + j), aI = Ld(x0i + j), bR = Splat(0.0), bI = Splat(0.0);
        for (uint32_t r = 1; r <= half; ++r) {
          const V c = Splat(cq[r - 1]), sn = Splat(sq[r - 1]);
          aR += Ld(tR + r * L + j) * c;
          aI += Ld(tI + r * L + j) * c;
          bR += Ld(tR + (p - r) * L + j) * sn;
          bI += Ld(tI + (p - r) * L + j) * sn;
        }
        St(oq_r + j, aR - bI);
        St(oq_i + j, aI + bR);
        St(op_r + j, aR + bI);
        St(op_i + j, aI - bR);
      }
    }
    std::memcpy(outR + static_cast<size_t>(k) * L, sumR, sizeof sumR);
    std::memcpy(outI + static_cast<size_t>(k) * L, sumI, sizeof sumI);
  }
}
