// D3DX math against closed forms and values worked out by hand.
#include "d3d9/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTol = 1e-5f;

D3DXVECTOR3 Transform(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 r;
  D3DXVec3TransformCoord(&r, &v, &m);
  return r;
}

void ExpectVec(const D3DXVECTOR3& v, float x, float y, float z, float tol = kTol) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

void ExpectQuat(const D3DXQUATERNION& q, float x, float y, float z, float w, float tol = kTol) {
  EXPECT_NEAR(q.x, x, tol);
  EXPECT_NEAR(q.y, y, tol);
  EXPECT_NEAR(q.z, z, tol);
  EXPECT_NEAR(q.w, w, tol);
}

void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tol = kTol) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tol) << "element " << i << j;
}

TEST(D3DXMatrix, SingleAxisRotationsAreRowVectorMatrices) {
  const float a = 0.7f, c = std::cos(a), s = std::sin(a);
  D3DXMATRIX m;
  // Yaw alone turns +z towards +x: (0, 0, 1) -> (sin a, 0, cos a).
  D3DXMatrixRotationYawPitchRoll(&m, a, 0, 0);
  ExpectVec(Transform({0, 0, 1}, m), s, 0, c);
  ExpectVec(Transform({1, 0, 0}, m), c, 0, -s);
  // Pitch alone turns +z towards -y: (0, 0, 1) -> (0, -sin a, cos a).
  D3DXMatrixRotationYawPitchRoll(&m, 0, a, 0);
  ExpectVec(Transform({0, 0, 1}, m), 0, -s, c);
  ExpectVec(Transform({0, 1, 0}, m), 0, c, s);
  // Roll alone turns +x towards +y.
  D3DXMatrixRotationYawPitchRoll(&m, 0, 0, a);
  ExpectVec(Transform({1, 0, 0}, m), c, s, 0);
  // Each agrees with its own axis routine.
  D3DXMATRIX axis;
  D3DXMatrixRotationYawPitchRoll(&m, a, 0, 0);
  ExpectMatrixNear(m, *D3DXMatrixRotationY(&axis, a));
  D3DXMatrixRotationYawPitchRoll(&m, 0, a, 0);
  ExpectMatrixNear(m, *D3DXMatrixRotationX(&axis, a));
  D3DXMatrixRotationYawPitchRoll(&m, 0, 0, a);
  ExpectMatrixNear(m, *D3DXMatrixRotationZ(&axis, a));
}

TEST(D3DXMatrix, YawPitchRollAppliesRollThenPitchThenYaw) {
  D3DXMATRIX m;
  // Pitch first sends +z to -y, which yaw leaves alone. Yaw first would give +x.
  D3DXMatrixRotationYawPitchRoll(&m, kPi / 2, kPi / 2, 0);
  ExpectVec(Transform({0, 0, 1}, m), 0, -1, 0);
  // Roll first sends +x to +y, pitch sends +y to +z, yaw sends +z to +x.
  D3DXMatrixRotationYawPitchRoll(&m, kPi / 2, kPi / 2, kPi / 2);
  ExpectVec(Transform({1, 0, 0}, m), 1, 0, 0);
  ExpectVec(Transform({0, 1, 0}, m), 0, 0, 1);
  // The product of the three axis matrices, in that order.
  const float y = 0.3f, p = -1.1f, r = 2.0f;
  D3DXMATRIX rz, rx, ry, expected;
  D3DXMatrixRotationZ(&rz, r);
  D3DXMatrixRotationX(&rx, p);
  D3DXMatrixRotationY(&ry, y);
  D3DXMatrixMultiply(&expected, &rz, &rx);
  D3DXMatrixMultiply(&expected, &expected, &ry);
  ExpectMatrixNear(*D3DXMatrixRotationYawPitchRoll(&m, y, p, r), expected);
}

TEST(D3DXMatrix, RingStepClosedForm) {
  // The ring path's step: (0, 0, 3) under the negated angles is
  // (-3 sin yaw cos pitch, 3 sin pitch, 3 cos yaw cos pitch); roll has no effect.
  const float cases[][3] = {{0.0f, 0.0f, 0.0f}, {0.5f, 0.2f, 1.57f}, {-2.0f, -0.7f, 0.0f}, {3.0f, 0.7f, -1.0f}};
  for (const auto& c : cases) {
    D3DXMATRIX m;
    D3DXMatrixRotationYawPitchRoll(&m, -c[0], -c[1], -c[2]);
    ExpectVec(Transform({0, 0, 3}, m), -3 * std::sin(c[0]) * std::cos(c[1]), 3 * std::sin(c[1]),
              3 * std::cos(c[0]) * std::cos(c[1]));
  }
}

TEST(D3DXMatrix, TransformCoordTranslatesAndDividesByW) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 1, 2, 3);
  ExpectVec(Transform({1, 1, 1}, m), 2, 3, 4);
  m._44 = 2;  // w = 2 halves every coordinate
  ExpectVec(Transform({1, 1, 1}, m), 1, 1.5f, 2);
  D3DXMatrixIdentity(&m);
  m._14 = 1;  // w = x + 1
  ExpectVec(Transform({3, 8, 4}, m), 0.75f, 2, 1);
  // A direction ignores the translation row.
  D3DXMatrixTranslation(&m, 5, 5, 5);
  D3DXVECTOR3 d(1, 2, 3), out;
  ExpectVec(*D3DXVec3TransformNormal(&out, &d, &m), 1, 2, 3);
}

TEST(D3DXQuaternion, YawPitchRollHalfAngles) {
  D3DXQUATERNION q;
  const float a = 0.9f;
  ExpectQuat(*D3DXQuaternionRotationYawPitchRoll(&q, a, 0, 0), 0, std::sin(a / 2), 0, std::cos(a / 2));
  ExpectQuat(*D3DXQuaternionRotationYawPitchRoll(&q, 0, a, 0), std::sin(a / 2), 0, 0, std::cos(a / 2));
  ExpectQuat(*D3DXQuaternionRotationYawPitchRoll(&q, 0, 0, a), 0, 0, std::sin(a / 2), std::cos(a / 2));
  // Worked by hand: yaw, pitch and roll of 90 degrees make one quarter turn about x.
  const float h = std::sqrt(0.5f);
  ExpectQuat(*D3DXQuaternionRotationYawPitchRoll(&q, kPi / 2, kPi / 2, kPi / 2), h, 0, 0, h);
}

TEST(D3DXQuaternion, MatrixOfQuaternionMatchesYawPitchRollMatrix) {
  const float cases[][3] = {{0.3f, -1.1f, 2.0f}, {-2.5f, 0.4f, 0.1f}, {1.0f, 1.0f, 1.0f}, {0.0f, -0.7f, 1.57f}};
  for (const auto& c : cases) {
    D3DXQUATERNION q;
    D3DXMATRIX fromQ, direct;
    D3DXQuaternionRotationYawPitchRoll(&q, c[0], c[1], c[2]);
    D3DXMatrixRotationQuaternion(&fromQ, &q);
    D3DXMatrixRotationYawPitchRoll(&direct, c[0], c[1], c[2]);
    ExpectMatrixNear(fromQ, direct);
  }
  // A quarter turn about z as a quaternion sends +x to +y; the fourth row stays (0, 0, 0, 1).
  const float h = std::sqrt(0.5f);
  const D3DXQUATERNION z90(0, 0, h, h);
  D3DXMATRIX m;
  D3DXMatrixRotationQuaternion(&m, &z90);
  ExpectVec(Transform({1, 0, 0}, m), 0, 1, 0);
  EXPECT_FLOAT_EQ(m._41, 0);
  EXPECT_FLOAT_EQ(m._44, 1);
}

TEST(D3DXQuaternion, SlerpEndsMiddleAndShorterArc) {
  const D3DXQUATERNION id(0, 0, 0, 1);
  D3DXQUATERNION yaw90, out;
  D3DXQuaternionRotationYawPitchRoll(&yaw90, kPi / 2, 0, 0);
  ExpectQuat(*D3DXQuaternionSlerp(&out, &id, &yaw90, 0), 0, 0, 0, 1);
  ExpectQuat(*D3DXQuaternionSlerp(&out, &id, &yaw90, 1), yaw90.x, yaw90.y, yaw90.z, yaw90.w);
  // Halfway is a yaw of 45 degrees, and a quarter of the way 22.5.
  ExpectQuat(*D3DXQuaternionSlerp(&out, &id, &yaw90, 0.5f), 0, std::sin(kPi / 8), 0, std::cos(kPi / 8));
  ExpectQuat(*D3DXQuaternionSlerp(&out, &id, &yaw90, 0.25f), 0, std::sin(kPi / 16), 0, std::cos(kPi / 16));
  // The same rotation written with the opposite sign still blends the short way.
  const D3DXQUATERNION negated(-yaw90.x, -yaw90.y, -yaw90.z, -yaw90.w);
  ExpectQuat(*D3DXQuaternionSlerp(&out, &id, &negated, 0.5f), 0, std::sin(kPi / 8), 0, std::cos(kPi / 8));
  // Yaw 170 to yaw -170 passes through 180, not through 0.
  D3DXQUATERNION a, b;
  D3DXQuaternionRotationYawPitchRoll(&a, 170 * kPi / 180, 0, 0);
  D3DXQuaternionRotationYawPitchRoll(&b, -170 * kPi / 180, 0, 0);
  D3DXQuaternionSlerp(&out, &a, &b, 0.5f);
  D3DXMATRIX m;
  D3DXMatrixRotationQuaternion(&m, &out);
  ExpectVec(Transform({0, 0, 1}, m), 0, 0, -1);
  // Equal rotations give that rotation.
  ExpectQuat(*D3DXQuaternionSlerp(&out, &yaw90, &yaw90, 0.3f), yaw90.x, yaw90.y, yaw90.z, yaw90.w);
}

TEST(D3DXVector, NormalizeCrossAndLength) {
  D3DXVECTOR3 out;
  const D3DXVECTOR3 v(3, 4, 0), zero(0, 0, 0), down(0, 0, -2);
  ExpectVec(*D3DXVec3Normalize(&out, &v), 0.6f, 0.8f, 0);
  ExpectVec(*D3DXVec3Normalize(&out, &down), 0, 0, -1);
  D3DXVec3Normalize(&out, &zero);
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.y, 0.0f);
  EXPECT_EQ(out.z, 0.0f);
  D3DXVECTOR3 inPlace(0, 5, 0);
  ExpectVec(*D3DXVec3Normalize(&inPlace, &inPlace), 0, 1, 0);
  EXPECT_FLOAT_EQ(D3DXVec3Length(&v), 5);
  const D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0);
  ExpectVec(*D3DXVec3Cross(&out, &x, &y), 0, 0, 1);
  ExpectVec(*D3DXVec3Cross(&out, &y, &x), 0, 0, -1);
  const D3DXVECTOR3 nan(std::numeric_limits<float>::quiet_NaN(), 0, 0);
  D3DXVec3Normalize(&out, &nan);
  EXPECT_TRUE(std::isnan(out.x));  // no trap, the NaN travels on
}

}  // namespace
