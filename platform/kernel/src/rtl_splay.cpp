// Splay links: binary trees threaded through the caller's records. A root's Parent is itself.

#include "kernel/rtl.h"

namespace {

// Rotates x above its parent p, keeping the in-order sequence.
void Rotate(PRTL_SPLAY_LINKS x) {
  PRTL_SPLAY_LINKS p = x->Parent;
  PRTL_SPLAY_LINKS g = p->Parent;
  bool pWasRoot = RtlIsRoot(p);
  if (p->LeftChild == x) {
    p->LeftChild = x->RightChild;
    if (p->LeftChild) p->LeftChild->Parent = p;
    x->RightChild = p;
  } else {
    p->RightChild = x->LeftChild;
    if (p->RightChild) p->RightChild->Parent = p;
    x->LeftChild = p;
  }
  p->Parent = x;
  if (pWasRoot) {
    x->Parent = x;
  } else {
    x->Parent = g;
    if (g->LeftChild == p) {
      g->LeftChild = x;
    } else {
      g->RightChild = x;
    }
  }
}

PRTL_SPLAY_LINKS Leftmost(PRTL_SPLAY_LINKS n) {
  while (n->LeftChild) n = n->LeftChild;
  return n;
}

PRTL_SPLAY_LINKS Rightmost(PRTL_SPLAY_LINKS n) {
  while (n->RightChild) n = n->RightChild;
  return n;
}

// Puts replacement (or nothing) where node hangs; returns the root when node was the root.
void ReplaceInParent(PRTL_SPLAY_LINKS node, PRTL_SPLAY_LINKS replacement, PRTL_SPLAY_LINKS* root) {
  if (RtlIsRoot(node)) {
    if (replacement) replacement->Parent = replacement;
    *root = replacement;
    return;
  }
  PRTL_SPLAY_LINKS parent = node->Parent;
  if (parent->LeftChild == node) {
    parent->LeftChild = replacement;
  } else {
    parent->RightChild = replacement;
  }
  if (replacement) replacement->Parent = parent;
}

PRTL_SPLAY_LINKS TreeRoot(PRTL_SPLAY_LINKS n) {
  while (!RtlIsRoot(n)) n = n->Parent;
  return n;
}

}  // namespace

void RtlInitializeSplayLinks(PRTL_SPLAY_LINKS Links) {
  Links->Parent = Links;
  Links->LeftChild = nullptr;
  Links->RightChild = nullptr;
}

void RtlInsertAsLeftChild(PRTL_SPLAY_LINKS ParentLinks, PRTL_SPLAY_LINKS ChildLinks) {
  ParentLinks->LeftChild = ChildLinks;
  ChildLinks->Parent = ParentLinks;
}

void RtlInsertAsRightChild(PRTL_SPLAY_LINKS ParentLinks, PRTL_SPLAY_LINKS ChildLinks) {
  ParentLinks->RightChild = ChildLinks;
  ChildLinks->Parent = ParentLinks;
}

PRTL_SPLAY_LINKS RtlSplay(PRTL_SPLAY_LINKS Links) {
  PRTL_SPLAY_LINKS x = Links;
  while (!RtlIsRoot(x)) {
    PRTL_SPLAY_LINKS p = x->Parent;
    if (RtlIsRoot(p)) {
      Rotate(x);  // zig
    } else if ((p->LeftChild == x) == (p->Parent->LeftChild == p)) {
      Rotate(p);  // zig-zig
      Rotate(x);
    } else {
      Rotate(x);  // zig-zag
      Rotate(x);
    }
  }
  return x;
}

void RtlDeleteNoSplay(PRTL_SPLAY_LINKS Links, PRTL_SPLAY_LINKS* Root) {
  if (Links->LeftChild && Links->RightChild) {
    // Swap the node with its in-order predecessor, which has no right child, then unlink that place.
    PRTL_SPLAY_LINKS pred = Rightmost(Links->LeftChild);
    PRTL_SPLAY_LINKS predLeft = pred->LeftChild;
    if (pred == Links->LeftChild) {
      // The predecessor is the left child: it takes the node's place and keeps its own left subtree.
      pred->RightChild = Links->RightChild;
      pred->RightChild->Parent = pred;
      ReplaceInParent(Links, pred, Root);
      return;
    }
    // Detach the predecessor from its place, putting its left subtree there.
    pred->Parent->RightChild = predLeft;
    if (predLeft) predLeft->Parent = pred->Parent;
    pred->LeftChild = Links->LeftChild;
    pred->LeftChild->Parent = pred;
    pred->RightChild = Links->RightChild;
    pred->RightChild->Parent = pred;
    ReplaceInParent(Links, pred, Root);
    return;
  }
  ReplaceInParent(Links, Links->LeftChild ? Links->LeftChild : Links->RightChild, Root);
}

PRTL_SPLAY_LINKS RtlDelete(PRTL_SPLAY_LINKS Links) {
  PRTL_SPLAY_LINKS root = TreeRoot(Links);
  // The node that takes the deleted node's place, or its parent, is splayed afterwards.
  PRTL_SPLAY_LINKS splayAt = nullptr;
  if (Links->LeftChild && Links->RightChild) {
    splayAt = Rightmost(Links->LeftChild);
  } else if (!RtlIsRoot(Links)) {
    splayAt = Links->Parent;
  } else {
    splayAt = Links->LeftChild ? Links->LeftChild : Links->RightChild;
  }
  RtlDeleteNoSplay(Links, &root);
  return splayAt ? RtlSplay(splayAt) : nullptr;
}

PRTL_SPLAY_LINKS RtlSubtreeSuccessor(PRTL_SPLAY_LINKS Links) {
  return Links->RightChild ? Leftmost(Links->RightChild) : nullptr;
}

PRTL_SPLAY_LINKS RtlSubtreePredecessor(PRTL_SPLAY_LINKS Links) {
  return Links->LeftChild ? Rightmost(Links->LeftChild) : nullptr;
}

PRTL_SPLAY_LINKS RtlRealSuccessor(PRTL_SPLAY_LINKS Links) {
  if (Links->RightChild) return Leftmost(Links->RightChild);
  PRTL_SPLAY_LINKS n = Links;
  while (!RtlIsRoot(n) && RtlIsRightChild(n)) n = n->Parent;
  return RtlIsRoot(n) ? nullptr : n->Parent;
}

PRTL_SPLAY_LINKS RtlRealPredecessor(PRTL_SPLAY_LINKS Links) {
  if (Links->LeftChild) return Rightmost(Links->LeftChild);
  PRTL_SPLAY_LINKS n = Links;
  while (!RtlIsRoot(n) && RtlIsLeftChild(n)) n = n->Parent;
  return RtlIsRoot(n) ? nullptr : n->Parent;
}
