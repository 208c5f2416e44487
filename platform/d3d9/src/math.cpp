/*
 * Builds row-vector matrices and quaternions with plain float arithmetic; every builder writes
 * into out and returns it, so calls can be nested. The rotation builders share SetRows3, which
 * fills the upper 3x3 block and resets the rest to identity. Multiply, Slerp and the vector
 * transform compute into a temporary before storing, so out may also be one of the inputs.
 */
#include "d3d9/math.h"

#include <cmath>

namespace {

// Copies a 3x3 rotation into the upper-left block and sets the fourth row and column to 0,0,0,1,
// so no translation left in out's old contents survives.
void SetRows3(D3DXMATRIX* out, const float r[3][3]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out->m[i][j] = r[i][j];
    out->m[i][3] = 0.0f;
  }
  out->m[3][0] = out->m[3][1] = out->m[3][2] = 0.0f;
  out->m[3][3] = 1.0f;
}

}  // namespace

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = i == j ? 1.0f : 0.0f;
  return out;
}

// Entry (i,j) is row i of a times column j of b; with row vectors multiplied on the left, a acts
// before b.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                  a->m[i][3] * b->m[3][j];
  *out = r;  // out may alias a or b
  return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
  D3DXMatrixIdentity(out);
  // Translation sits in the fourth row: the row vector (px,py,pz,1) times this matrix gains x, y
  // and z.
  out->_41 = x;
  out->_42 = y;
  out->_43 = z;
  return out;
}

D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  // The y axis row (0,1,0) maps to (0,c,s), so a positive angle turns y toward z.
  const float r[3][3] = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
  SetRows3(out, r);
  return out;
}

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  // The x axis maps to (c,0,-s) and the z axis to (s,0,c), so a positive angle turns z toward x.
  const float r[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
  SetRows3(out, r);
  return out;
}

D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  // The x axis maps to (c,s,0), so a positive angle turns x toward y.
  const float r[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
  SetRows3(out, r);
  return out;
}

// Rz(roll) * Rx(pitch) * Ry(yaw), multiplied out.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll) {
  const float cy = std::cos(yaw), sy = std::sin(yaw);
  const float cp = std::cos(pitch), sp = std::sin(pitch);
  const float cr = std::cos(roll), sr = std::sin(roll);
  // Check: with yaw and pitch both 0 the rows reduce to (cr,sr,0), (-sr,cr,0), (0,0,1), the Z
  // rotation alone.
  const float r[3][3] = {
      {cr * cy + sr * sp * sy, sr * cp, sr * sp * cy - cr * sy},
      {cr * sp * sy - sr * cy, cr * cp, sr * sy + cr * sp * cy},
      {cp * sy, -sp, cp * cy},
  };
  SetRows3(out, r);
  return out;
}

D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  // The 1 - 2(...) diagonal terms hold only for a unit quaternion; the identity (0,0,0,1) gives
  // the identity matrix.
  const float r[3][3] = {
      {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w)},
      {2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w)},
      {2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y)},
  };
  SetRows3(out, r);
  return out;
}

// q(yaw about y) * q(pitch about x) * q(roll about z) in Hamilton order, so
// that roll acts first, multiplied out over the half angles.
D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, float yaw, float pitch, float roll) {
  const float cy = std::cos(yaw * 0.5f), sy = std::sin(yaw * 0.5f);
  const float cp = std::cos(pitch * 0.5f), sp = std::sin(pitch * 0.5f);
  const float cr = std::cos(roll * 0.5f), sr = std::sin(roll * 0.5f);
  // Example: yaw only, by angle t, gives (0, sin(t/2), 0, cos(t/2)); all three angles 0 give
  // (0,0,0,1).
  out->x = cy * sp * cr + sy * cp * sr;
  out->y = sy * cp * cr - cy * sp * sr;
  out->z = cy * cp * sr - sy * sp * cr;
  out->w = cy * cp * cr + sy * sp * sr;
  return out;
}

D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2,
                                    float t) {
  // The dot product is taken in double so the angle stays accurate when it is near 1.
  double d = static_cast<double>(q1->x) * q2->x + static_cast<double>(q1->y) * q2->y +
             static_cast<double>(q1->z) * q2->z + static_cast<double>(q1->w) * q2->w;
  double sign = 1.0;
  // q and -q are the same rotation; when the dot is negative, blending toward -q2 takes the
  // shorter arc.
  if (d < 0.0) {
    d = -d;
    sign = -1.0;
  }
  // The linear weights stand when the branch below is skipped; the result is not renormalised
  // either way.
  double a = 1.0 - t;
  double b = t;
  // Nearly equal rotations: the sine ratio loses its precision, and the
  // straight blend is as good.
  if (d < 1.0 - 1e-6) {
    const double theta = std::acos(d);
    const double s = std::sin(theta);
    // Example: d = 0 gives theta = pi/2, and t = 0.5 gives a = b = sin(pi/4) / 1, about 0.707.
    a = std::sin((1.0 - t) * theta) / s;
    b = std::sin(t * theta) / s;
  }
  // The sign goes only on q2's weight, so the blend runs between q1 and -q2.
  b *= sign;
  const D3DXQUATERNION r(static_cast<float>(a * q1->x + b * q2->x), static_cast<float>(a * q1->y + b * q2->y),
                         static_cast<float>(a * q1->z + b * q2->z), static_cast<float>(a * q1->w + b * q2->w));
  *out = r;
  return out;
}

// Only the upper 3x3 block is used, so the translation row has no effect, as fits a direction.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  const float x = v->x, y = v->y, z = v->z;
  const D3DXVECTOR3 r(x * m->_11 + y * m->_21 + z * m->_31, x * m->_12 + y * m->_22 + z * m->_32,
                      x * m->_13 + y * m->_23 + z * m->_33);
  *out = r;
  return out;
}
