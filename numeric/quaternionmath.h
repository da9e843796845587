// Arithmetic of single quaternions w + x i + y j + z k (i^2 = j^2 = k^2 =
// ijk = -1), shared by the quaternion natives. Zero quaternions give
// infinities or NaN, never an error.
#pragma once

#include <cmath>

namespace numeric {

struct Quat {
  double w, x, y, z;
};

inline Quat QuaternionProduct(const Quat& a, const Quat& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

inline double QuaternionNormSquared(const Quat& q) { return q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z; }

inline Quat QuaternionScale(const Quat& q, double s) { return {q.w * s, q.x * s, q.y * s, q.z * s}; }

inline Quat QuaternionInverse(const Quat& q) {
  const double n = QuaternionNormSquared(q);
  return {q.w / n, -q.x / n, -q.y / n, -q.z / n};
}

inline double VectorNorm(const Quat& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z); }

// e^w through std::exp: exp(-Inf) is 0 and NaN stays NaN.
inline Quat QuaternionExp(const Quat& q) {
  const double v = VectorNorm(q);
  const double e = std::exp(q.w);
  if (v == 0) return {e, 0, 0, 0};
  const double s = e * std::sin(v) / v;
  return {e * std::cos(v), q.x * s, q.y * s, q.z * s};
}

inline Quat QuaternionLog(const Quat& q) {
  const double v = VectorNorm(q);
  if (v == 0) return {std::log(std::fabs(q.w)), q.w < 0 ? M_PI : 0.0, 0, 0};
  const double s = std::atan2(v, q.w) / v;
  return {std::log(std::sqrt(QuaternionNormSquared(q))), q.x * s, q.y * s, q.z * s};
}

inline Quat QuaternionSqrt(const Quat& q) {
  const double v = VectorNorm(q);
  if (v == 0) return q.w >= 0 ? Quat{std::sqrt(q.w), 0, 0, 0} : Quat{0, std::sqrt(-q.w), 0, 0};
  const double r = std::sqrt(QuaternionNormSquared(q));
  const double t = std::sqrt((r + q.w) / 2);
  const double m = std::sqrt((r - q.w) / 2);
  const double w = q.w >= 0 ? t : v / (2 * m);
  const double s = (q.w >= 0 ? v / (2 * t) : m) / v;
  return {w, q.x * s, q.y * s, q.z * s};
}

inline Quat QuaternionSin(const Quat& q) {
  const double v = VectorNorm(q);
  if (v == 0) return {std::sin(q.w), 0, 0, 0};
  const double s = std::cos(q.w) * std::sinh(v) / v;
  return {std::sin(q.w) * std::cosh(v), q.x * s, q.y * s, q.z * s};
}

inline Quat QuaternionCos(const Quat& q) {
  const double v = VectorNorm(q);
  if (v == 0) return {std::cos(q.w), 0, 0, 0};
  const double s = -std::sin(q.w) * std::sinh(v) / v;
  return {std::cos(q.w) * std::cosh(v), q.x * s, q.y * s, q.z * s};
}

// a^b = exp(b log a), the exponent the left factor.
inline Quat RaiseQuaternion(const Quat& a, const Quat& b) {
  return QuaternionExp(QuaternionProduct(b, QuaternionLog(a)));
}

// Roll, pitch and yaw in radians; the half angles enter the product.
inline Quat QuaternionFromRpy(double roll, double pitch, double yaw) {
  const double cr = std::cos(roll / 2), sr = std::sin(roll / 2);
  const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
  const double ch = std::cos(yaw / 2), sh = std::sin(yaw / 2);
  return {cr * cp * ch + sr * sp * sh, sr * cp * ch - cr * sp * sh, cr * sp * ch + sr * cp * sh,
          cr * cp * sh - sr * sp * ch};
}

// Below this squared norm a quaternion has no direction: no rotation.
constexpr double kNoRotationNorm = 0x1p-52;

inline void QuaternionToRpy(Quat q, double* rpy) {
  const double n = QuaternionNormSquared(q);
  if (n < kNoRotationNorm) {
    rpy[0] = rpy[1] = rpy[2] = 0;
    return;
  }
  q = QuaternionScale(q, 1 / std::sqrt(n));
  const double t = 2 * (q.x * q.z - q.w * q.y);
  if (std::fabs(t) > 0.9999999) {
    // Gimbal lock: roll and yaw turn about one axis, so roll takes none of it.
    rpy[0] = 0;
    rpy[1] = t >= 0 ? -M_PI / 2 : M_PI / 2;
    rpy[2] = std::atan2(-2 * (q.x * q.y - q.w * q.z), -t * 2 * (q.x * q.z + q.w * q.y));
    return;
  }
  rpy[0] = std::atan2(2 * (q.w * q.x + q.y * q.z), q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z);
  rpy[1] = std::asin(-t);
  rpy[2] = std::atan2(2 * (q.w * q.z + q.x * q.y), q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z);
}

// The 3 x 3 rotation matrix, row by row.
inline void QuaternionToMatrix(Quat q, double* m) {
  const double n = QuaternionNormSquared(q);
  if (n < kNoRotationNorm) {
    for (int k = 0; k < 9; ++k) m[k] = k % 4 == 0 ? 1 : 0;
    return;
  }
  q = QuaternionScale(q, 1 / std::sqrt(n));
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  const double rows[9] = {w * w + x * x - y * y - z * z, 2 * (x * y - w * z),           2 * (x * z + w * y),
                          2 * (x * y + w * z),           w * w - x * x + y * y - z * z, 2 * (y * z - w * x),
                          2 * (x * z - w * y),           2 * (y * z + w * x),           w * w - x * x - y * y + z * z};
  for (int k = 0; k < 9; ++k) m[k] = rows[k];
}

}  // namespace numeric
